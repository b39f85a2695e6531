// Recordings: what the writer puts on disk, the reader gives back, and every
// fault the reader refuses, with the offset it names.

#include "recording.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace elo::runtime {
namespace {

// Joins the header and the runs with the encoding functions, without checking them, so a test can
// also build a file whose times go back.
std::vector<uint8_t> recordingOf(const std::vector<RecordedRun> &runs) {
    std::vector<uint8_t> bytes = encodeRecordingHeader();
    for (const RecordedRun &run : runs) {
        appendRecordedRun(bytes, run.micros, run.bytes);
    }
    return bytes;
}

// Appends a run header by hand, so that a test can state any length.
void appendRunHeader(std::vector<uint8_t> &bytes, uint64_t micros, uint32_t length) {
    // Lowest byte first: for 0x0102 the loop pushes 0x02, then 0x01, then six zeros.
    for (int i = 0; i < 8; ++i) {
        bytes.push_back(static_cast<uint8_t>(micros >> (8 * i)));
    }
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<uint8_t>(length >> (8 * i)));
    }
}

// Tests declare it ahead of their writers and files, so it is destroyed after them and the
// directory goes last.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "elo-recording-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : "";
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // An empty name gives the directory itself with a trailing slash, which the tests that count
    // its entries use.
    std::string file(const std::string &name) const { return (std::filesystem::path(path_) / name).string(); }

private:
    std::string path_;
};

TEST(RecordingTest, HeaderIsMagicVersionAndReservedZero) {
    EXPECT_EQ(encodeRecordingHeader(), (std::vector<uint8_t>{'E', 'L', 'O', 'R', 'E', 'C', 1, 0}));
}

TEST(RecordingTest, RunIsLittleEndianTimeLengthAndBytes) {
    std::vector<uint8_t> bytes;
    const std::vector<uint8_t> run = {0x55, 0x54, 0x00};
    appendRecordedRun(bytes, 0x0102030405060708ULL, run);
    // Eight bytes of time, four of length, then the run itself: 15 bytes in all. The time has
    // eight different bytes, so any swapped pair would show.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 3, 0, 0, 0, 0x55,
                                           0x54, 0x00}));
}

TEST(RecordingTest, RoundTripKeepsEveryRunAndItsTime) {
    // The edges of what is valid: time 0, an equal time, a time beyond 32 bits and a run of the
    // greatest length allowed.
    const std::vector<RecordedRun> runs = {
        {0, {0x55}},
        {10'400, std::vector<uint8_t>(9, 0xAB)},
        {10'400, {0x00, 0xFF}},  // two runs may share a time
        {uint64_t{1} << 40, std::vector<uint8_t>(kMaxRunBytes, 0x54)},
    };
    const ParsedRecording parsed = parseRecording(recordingOf(runs));
    ASSERT_FALSE(parsed.error) << parsed.error->message();
    EXPECT_EQ(parsed.runs, runs);
}

TEST(RecordingTest, HeaderAloneIsAnEmptyRecording) {
    const ParsedRecording parsed = parseRecording(encodeRecordingHeader());
    EXPECT_FALSE(parsed.error);
    EXPECT_TRUE(parsed.runs.empty());
}

TEST(RecordingTest, ReaderRefusesEachFaultAtItsOffset) {
    const std::vector<uint8_t> header = encodeRecordingHeader();
    const RecordedRun first = {100, {1, 2, 3}};
    // 8 bytes of file header, 12 of run header and 3 of data put the second record at offset 23.
    const std::size_t afterFirst = header.size() + kRunHeaderSize + first.bytes.size();

    // One damaged file and what the reader must say of it. A row that leaves out the last value
    // expects tail to be false, as for a file cut within its 8-byte header, where no record has
    // begun.
    struct FaultCase {
        const char *name;
        std::vector<uint8_t> bytes;
        std::size_t offset;
        std::string reason;      // a part of the reason
        std::size_t runsBefore;  // the good runs before the fault
        bool tail = false;       // the file ends inside its last record
    };
    std::vector<FaultCase> cases;
    cases.push_back({"empty file", {}, 0, "too short for the header", 0});
    cases.push_back({"short header", std::vector<uint8_t>(header.begin(), header.end() - 1), 0,
                     "too short for the header (7 of 8 bytes)", 0});
    {
        std::vector<uint8_t> bytes = header;
        // The damage is in byte 5, yet the expected offset is 0: the magic is judged as a whole
        // and named by its start.
        bytes[5] = 'X';
        cases.push_back({"bad magic", bytes, 0, "bad magic", 0});
    }
    {
        std::vector<uint8_t> bytes = header;
        bytes[6] = 2;
        cases.push_back({"future version", bytes, 6, "unsupported format version 2", 0});
    }
    {
        std::vector<uint8_t> bytes = header;
        bytes[7] = 1;
        cases.push_back({"reserved byte set", bytes, 7, "reserved", 0});
    }
    {
        std::vector<uint8_t> bytes = recordingOf({first});
        // One byte short of a run header. The fault is placed at the start of the broken record,
        // 23, and not where the bytes run out.
        bytes.insert(bytes.end(), 11, 0);
        cases.push_back(
            {"truncated run header", bytes, afterFirst, "truncated run header (11 of 12 bytes)", 1, true});
    }
    {
        std::vector<uint8_t> bytes = recordingOf({first});
        // The length follows the 8-byte time, so the fault lies at 23 + 8 = 31, on the field that
        // is wrong.
        appendRunHeader(bytes, 200, 0);
        cases.push_back({"empty run", bytes, afterFirst + 8, "empty run", 1});
    }
    {
        std::vector<uint8_t> bytes = header;
        appendRunHeader(bytes, 0, static_cast<uint32_t>(kMaxRunBytes + 1));
        // All 65537 bytes are supplied, so the limit is the only thing wrong with this run and
        // truncation can't be the reason.
        bytes.resize(bytes.size() + kMaxRunBytes + 1);
        cases.push_back({"oversize run", bytes, header.size() + 8, "run length 65537 exceeds 65536", 0});
    }
    {
        std::vector<uint8_t> bytes = header;
        // No data follows, so the run is also cut short, but the length limit has to be reported
        // first and the fault is no tail. A reader that waited for the bytes would give the wrong
        // reason.
        appendRunHeader(bytes, 0, 0xFFFFFFFFu);
        cases.push_back({"length near 2^32", bytes, header.size() + 8, "exceeds", 0});
    }
    {
        std::vector<uint8_t> bytes = recordingOf({first});
        appendRunHeader(bytes, 200, 10);
        // Three of the ten bytes are present. As with a cut header, the offset is that of the
        // record's start, and the runs before it stay usable.
        bytes.insert(bytes.end(), {1, 2, 3});
        cases.push_back(
            {"truncated run", bytes, afterFirst, "truncated run (10 bytes announced, 3 present)", 1, true});
    }
    {
        // The second record is complete and only its time is wrong, 99 after 100. The time is the
        // record's first field, so the offset is the record's start.
        std::vector<uint8_t> bytes = recordingOf({first, {99, {4}}});
        cases.push_back({"time goes back", bytes, afterFirst, "time goes back (99 us after 100 us)", 1});
    }

    for (const FaultCase &row : cases) {
        const ParsedRecording parsed = parseRecording(row.bytes);
        // Must stop the test on failure, since the lines below dereference the error.
        ASSERT_TRUE(parsed.error) << row.name;
        EXPECT_EQ(parsed.error->offset, row.offset) << row.name;
        EXPECT_NE(parsed.error->reason.find(row.reason), std::string::npos)
            << row.name << ": " << parsed.error->reason;
        EXPECT_EQ(parsed.runs.size(), row.runsBefore) << row.name;
        EXPECT_EQ(parsed.error->tail, row.tail) << row.name;
    }
}

// The file as a reader meets it from a disk or a pipe: in pieces of any size.
TEST(RecordingTest, ReaderGivesTheSameRunsAndFaultWhateverPiecesTheFileComesIn) {
    const std::vector<RecordedRun> runs = {{0, {0x55, 0x54}},
                                           {7, std::vector<uint8_t>(300, 0xA5)},
                                           {7, {1}},
                                           {90, std::vector<uint8_t>(kMaxRunBytes, 3)}};
    std::vector<uint8_t> whole = recordingOf(runs);
    std::vector<uint8_t> cut = whole;
    // Takes 5 bytes off the last run's data, so this file ends in a damaged tail while the other
    // is whole.
    cut.resize(cut.size() - 5);
    for (const std::vector<uint8_t> *file : {&whole, &cut}) {
        const ParsedRecording expected = parseRecording(*file);
        // Pieces of 1 and 5 bytes are smaller than either header, so the reader has to join
        // several for one. 12 is exactly a run header, and 4096 still splits the longest run.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{12}, std::size_t{4096}}) {
            std::size_t at = 0;
            // The source's contract: copy at most size bytes and return how many. Once at reaches
            // the file's size the step is 0, which the reader takes for the end.
            RecordingReader reader([&](uint8_t *into, std::size_t size, std::string *) -> long {
                const std::size_t step = std::min({size, piece, file->size() - at});
                std::copy_n(file->begin() + static_cast<std::ptrdiff_t>(at), step, into);
                at += step;
                return static_cast<long>(step);
            });
            std::vector<RecordedRun> seen;
            RecordingReader::Step step;
            // The step that ends the loop is kept, because it tells a clean end from a fault and
            // is compared again below.
            while ((step = reader.next()) == RecordingReader::Step::Run) {
                // The bytes are copied into a run of the test's own before next() moves the reader
                // on.
                seen.push_back({reader.run().micros, {reader.run().bytes.begin(), reader.run().bytes.end()}});
            }
            EXPECT_EQ(seen, expected.runs) << "pieces of " << piece;
            EXPECT_EQ(reader.runsRead(), expected.runs.size()) << "pieces of " << piece;
            ASSERT_EQ(reader.fault().has_value(), expected.error.has_value()) << "pieces of " << piece;
            EXPECT_EQ(step, expected.error ? RecordingReader::Step::Fault : RecordingReader::Step::End);
            if (expected.error) {
                EXPECT_EQ(reader.fault()->offset, expected.error->offset);
                // The only fault in this test is the cut at the end, so it has to be marked as a
                // tail for each piece size.
                EXPECT_TRUE(reader.fault()->tail);
            }
            EXPECT_EQ(reader.next(), step) << "a finished reader stays finished";
        }
    }
    // Makes sure the cut file did lose just its last run; otherwise the comparisons above could
    // agree on nothing of interest.
    EXPECT_EQ(parseRecording(cut).runs.size(), runs.size() - 1);
}

// A recording cut at any byte: at a record's boundary it is whole; anywhere
// else it is a damaged tail, and every record before the cut reads back.
TEST(RecordingTest, ACutAtAnyByteIsWholeOrADamagedTailAfterEveryWholeRecord) {
    const std::vector<RecordedRun> runs = {
        {0, {0x55}}, {5, std::vector<uint8_t>(10, 0x54)}, {5, {1, 2, 3}}, {900, std::vector<uint8_t>(40, 7)}};
    const std::vector<uint8_t> whole = recordingOf(runs);
    // The offsets at which a record may end, starting with the bare header: 8, 21, 43, 58 and 110
    // for these runs.
    std::vector<std::size_t> boundaries = {kRecordingHeaderSize};
    for (const RecordedRun &run : runs) {
        boundaries.push_back(boundaries.back() + kRunHeaderSize + run.bytes.size());
    }
    // Starts at the full header, because a shorter file is a fault of the header and not a damaged
    // tail.
    for (std::size_t cut = kRecordingHeaderSize; cut <= whole.size(); ++cut) {
        const ParsedRecording parsed = parseRecording(std::span<const uint8_t>(whole.data(), cut));
        // Counts the boundaries at or before the cut, less the one for the header. A cut at 30 has
        // 8 and 21 before it, so one whole record; a cut at exactly 21 gives one as well.
        const auto wholeRecords = static_cast<std::size_t>(
            std::upper_bound(boundaries.begin(), boundaries.end(), cut) - boundaries.begin() - 1);
        ASSERT_EQ(parsed.runs.size(), wholeRecords) << "cut at " << cut;
        // Compares as many runs as were parsed; the size check above keeps this from running past
        // the end of runs.
        EXPECT_TRUE(std::equal(parsed.runs.begin(), parsed.runs.end(), runs.begin())) << "cut at " << cut;
        const bool atBoundary = std::find(boundaries.begin(), boundaries.end(), cut) != boundaries.end();
        ASSERT_EQ(parsed.error.has_value(), !atBoundary) << "cut at " << cut;
        if (parsed.error) {
            EXPECT_TRUE(parsed.error->tail) << "cut at " << cut << ": " << parsed.error->message();
            // The damaged record is named by its start: a cut at 30 is reported at 21.
            EXPECT_EQ(parsed.error->offset, boundaries[wholeRecords]) << "cut at " << cut;
        }
    }
}

TEST(RecordingTest, ReadErrorIsNotTakenForTheFilesEnd) {
    const std::vector<uint8_t> file = recordingOf({{1, {9, 9}}});
    bool first = true;
    // The first call gives at most 10 bytes and the next one fails, so the error arrives before
    // the run is complete. If -1 were taken for the end, this would look like a damaged tail.
    RecordingReader reader([&](uint8_t *into, std::size_t size, std::string *error) -> long {
        if (!first) {
            *error = "disk: Input/output error";
            return -1;
        }
        first = false;
        const std::size_t step = std::min<std::size_t>(size, 10);  // the header and 2 bytes of the run
        std::copy_n(file.begin(), step, into);
        return static_cast<long>(step);
    });
    EXPECT_EQ(reader.next(), RecordingReader::Step::Fault);
    // next() returns Fault for both kinds of failure. An empty fault() together with a set
    // readError() is what tells a failing disk from a bad file.
    EXPECT_FALSE(reader.fault()) << "no fault of the file's own";
    EXPECT_EQ(reader.readError(), "disk: Input/output error");
}

// Opening has to refuse these itself: a read of /dev/zero, for one, would never come to an end.
TEST(RecordingTest, RecordingFileRefusesWhatIsNotARegularFile) {
    const TempDir dir;
    std::filesystem::create_directory(dir.file("folder"));
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {dir.file("folder"), dir.file("folder") + ": Is a directory"},
        {"/dev/zero", "/dev/zero: not a regular file"},
        {dir.file("missing"), dir.file("missing") + ": No such file or directory"},
    };
    for (const auto &row : cases) {
        std::string error;
        EXPECT_FALSE(RecordingFile::open(row.path, &error)) << row.path;
        EXPECT_EQ(error, row.error);
    }
}

// The look before playing: a whole file and one with a damaged tail may be
// played (the tail's records counted out), a fault before the end may not.
TEST(RecordingTest, CheckTellsWhatMayBePlayedBeforeAnyOfItIs) {
    const std::vector<RecordedRun> runs = {{1, {1}}, {2, {2, 2}}, {3, {3, 3, 3}}};
    const std::vector<uint8_t> whole = recordingOf(runs);
    std::vector<uint8_t> cutHeader = whole;
    // Drops the last run's 3 bytes and 6 of its 12 header bytes, which leaves half a header: 41 of
    // 50 bytes.
    cutHeader.resize(cutHeader.size() - 3 - 6);  // into the last run's header
    std::vector<uint8_t> cutRun = whole;
    cutRun.resize(cutRun.size() - 1);
    std::vector<uint8_t> badLength = whole;
    // The second record starts at 8 + 12 + 1 = 21 and its length at 29. The length was 2, so its
    // upper two bytes are zero already and clearing the lower two makes it 0.
    badLength[kRecordingHeaderSize + kRunHeaderSize + 1 + 8] = 0;  // the second run's length: 0
    badLength[kRecordingHeaderSize + kRunHeaderSize + 1 + 9] = 0;
    // A fault and playable go together when the damage is only a tail. The last row has its fault
    // in the middle, with a record still to come, and so may not be played.
    const struct {
        const char *name;
        const std::vector<uint8_t> *file;
        uint64_t runs;
        bool playable;
        bool fault;
    } rows[] = {
        {"whole", &whole, 3, true, false},
        {"cut in the last run's header", &cutHeader, 2, true, true},
        {"cut in the last run's bytes", &cutRun, 2, true, true},
        {"an empty run before the end", &badLength, 1, false, true},
    };
    for (const auto &row : rows) {
        // Starts again at 0 for each row; the source captures it by reference and moves it on
        // through the file.
        std::size_t at = 0;
        const RecordingCheck check =
            checkRecording(RecordingReader([&](uint8_t *into, std::size_t size, std::string *) {
                const std::size_t step = std::min(size, row.file->size() - at);
                std::copy_n(row.file->begin() + static_cast<std::ptrdiff_t>(at), step, into);
                at += step;
                return static_cast<long>(step);
            }));
        EXPECT_EQ(check.runs, row.runs) << row.name;
        EXPECT_EQ(check.playable(), row.playable) << row.name;
        EXPECT_EQ(check.fault.has_value(), row.fault) << row.name;
        EXPECT_FALSE(check.stopped) << row.name;
    }
}

TEST(RecordingTest, RecordingFileReadsFromTheStartEachTime) {
    const TempDir dir;
    const std::string path = dir.file("twice.elorec");
    const std::vector<RecordedRun> runs = {{3, {1, 2}}, {4, {3}}};
    {
        // The writer lives only in this block, so it is gone before the file is opened for
        // reading.
        std::string error;
        const auto writer = RecordingWriter::create(path, &error);
        ASSERT_TRUE(writer) << error;
        for (const RecordedRun &run : runs) {
            ASSERT_TRUE(writer->append(run.micros, run.bytes, &error)) << error;
        }
    }
    std::string error;
    const auto file = RecordingFile::open(path, &error);
    ASSERT_TRUE(file) << error;
    // Both passes use the same open file. If the second reader went on from where the first
    // stopped, it would count 0 runs.
    for (int pass = 0; pass < 2; ++pass) {
        RecordingReader reader = file->reader();
        std::size_t count = 0;
        while (reader.next() == RecordingReader::Step::Run) {
            ++count;
        }
        EXPECT_EQ(count, runs.size()) << "pass " << pass;
        EXPECT_FALSE(reader.fault());
    }
}

// The old recording stays whole until streaming starts, and is then replaced
// at once by a file that is already a valid (empty) recording.
TEST(RecordingTest, WriterTouchesNothingBeforeStartThenReplacesTheFileWhole) {
    const TempDir dir;
    const std::string path = dir.file("keep.elorec");
    const std::vector<uint8_t> old = recordingOf({{1, {0x55}}});
    {
        // The unnamed stream is closed at the end of the statement, so the old recording is on
        // disk before a writer is created.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(old.data()), static_cast<std::streamsize>(old.size()));
    }
    std::string error;
    {
        const auto writer = RecordingWriter::create(path, &error);
        ASSERT_TRUE(writer) << error;
        EXPECT_EQ(*readWholeFile(path, &error), old) << "a run that never streams leaves the file";
    }
    // The first writer is destroyed by now without having started, and that must not have changed
    // the file either.
    EXPECT_EQ(*readWholeFile(path, &error), old);
    const auto writer = RecordingWriter::create(path, &error);
    ASSERT_TRUE(writer) << error;
    ASSERT_TRUE(writer->start(&error)) << error;
    // The old 21 bytes are gone and the 8-byte header alone stands in their place, before any run
    // is appended.
    EXPECT_EQ(*readWholeFile(path, &error), encodeRecordingHeader());
    ASSERT_TRUE(writer->start(&error)) << "a second start does nothing";
    ASSERT_TRUE(writer->append(5, std::vector<uint8_t>{7, 7}, &error)) << error;
    EXPECT_EQ(*readWholeFile(path, &error), recordingOf({{5, {7, 7}}}));
    // Counts the directory's entries while the writer is still open: the recording must be the
    // only one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("")), {}), 1)
        << "no temporary file left beside it";
}

// The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type that
// st_mode also carries.
mode_t modeOf(const std::string &path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// A recording kept private stays private once a new one replaces it: the new file takes the old
// one's mode, whatever the umask. Where there was none, the new file gets 0644 less the umask.
TEST(RecordingTest, WriterGivesAReplacedRecordingTheOldModeAndANewOneTheUsual) {
    // The umask must not touch an inherited mode: 0664 under 077 stays 0664, where ordinary
    // creation would give 0600. With no old file, 0644 under 027 gives 0640. The 0444 row shows
    // that a read-only recording can be replaced too.
    const struct {
        std::optional<mode_t> old;  // nothing there before
        mode_t umask;
        mode_t expected;
    } rows[] = {
        {0600, 022, 0600}, {0640, 022, 0640},         {0444, 022, 0444},
        {0664, 077, 0664}, {std::nullopt, 022, 0644}, {std::nullopt, 027, 0640},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << std::oct << "old " << row.old.value_or(0) << " umask " << row.umask);
        // A new directory for each row, so the rows without an old file really find none and the
        // count of entries below stays 1.
        const TempDir dir;
        const std::string path = dir.file("private.elorec");
        if (row.old) {
            const std::vector<uint8_t> old = recordingOf({{1, {0x55}}});
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char *>(old.data()), static_cast<std::streamsize>(old.size()));
            // Set explicitly, because the mode ofstream creates a file with depends on the umask
            // the test was started under.
            ASSERT_EQ(::chmod(path.c_str(), *row.old), 0);
        }
        // The umask belongs to the whole process. The outcome is kept in started and the mask put
        // back before the first assertion, because a failed ASSERT returns and would leave the
        // changed mask to later tests.
        const mode_t mask = ::umask(row.umask);
        std::string error;
        const auto writer = RecordingWriter::create(path, &error);
        const bool started = writer && writer->start(&error);
        ::umask(mask);
        ASSERT_TRUE(started) << error;
        EXPECT_EQ(modeOf(path), row.expected);
        // Appending has to work even where the new file's mode is 0444.
        ASSERT_TRUE(writer->append(9, std::vector<uint8_t>{3, 4}, &error)) << error;
        EXPECT_EQ(*readWholeFile(path, &error), recordingOf({{9, {3, 4}}}));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("")), {}), 1);
    }
}

// These are refused by create() already, before anything streams, so a wrong path is known at once
// and not after a session is lost.
TEST(RecordingTest, WriterRefusesWhatItCouldNeverWrite) {
    const TempDir dir;
    std::filesystem::create_directory(dir.file("folder"));
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {"", "no file named for the recording"},
        {dir.file("folder"), dir.file("folder") + ": Is a directory"},
        {dir.file("none/r.elorec"), dir.file("none/r.elorec") + ": No such file or directory"},
    };
    for (const auto &row : cases) {
        std::string error;
        EXPECT_FALSE(RecordingWriter::create(row.path, &error)) << row.path;
        EXPECT_EQ(error, row.error);
    }
}

// A link is written through only when root or this user owns it: another user's could lead into
// any file of this user's, which is left alone.
TEST(RecordingTest, WriterRefusesALinkOfAnotherUser) {
    // Giving a link to another user takes root's rights, so the test can't be set up without them.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a link of another user's is made by root";
    }
    const TempDir dir;
    std::ofstream(dir.file("root.elorec")) << "root's\n";
    const std::string link = dir.file("r.elorec");
    // The target is relative and resolves from the link's own directory, so the link leads to the
    // file written above.
    ASSERT_EQ(::symlink("root.elorec", link.c_str()), 0);
    // lchown changes the owner of the link itself; chown would follow it and change the target
    // instead.
    ASSERT_EQ(::lchown(link.c_str(), 4242, 4242), 0);
    std::string error;
    EXPECT_FALSE(RecordingWriter::create(link, &error));
    EXPECT_EQ(error, link + ": a symbolic link of another user (uid 4242): not followed");
    std::string kept;
    std::getline(std::ifstream(dir.file("root.elorec")), kept);
    // The refusal must come before the target is opened for writing, which could have emptied it.
    EXPECT_EQ(kept, "root's");
}

// Not a regular file (a pipe, /dev/null): written where it stands.
TEST(RecordingTest, WriterWritesANonRegularFileInPlace) {
    std::string error;
    const auto writer = RecordingWriter::create("/dev/null", &error);
    ASSERT_TRUE(writer) << error;
    EXPECT_TRUE(writer->append(1, std::vector<uint8_t>{1}, &error)) << error;
    // Had the writer put a new file in its place, as it does for a regular one, the device would
    // now be an ordinary file.
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

// A pipe to another program: refused at once when no program reads it (the open would wait for
// one without end), written as it streams when one does, and a failed write, not a dead process,
// when its reader goes away.
TEST(RecordingTest, WriterOnAPipeNeedsItsReaderAndSaysWhenItGoes) {
    const TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    EXPECT_FALSE(RecordingWriter::create(fifo, &error)) << "no reader: refused, not waited for";
    EXPECT_EQ(error, fifo + ": a pipe that no program reads (start its reader first)");

    // The test holds both ends in one thread. Without O_NONBLOCK this open would wait for a writer
    // that is only created below.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const auto writer = RecordingWriter::create(fifo, &error);
    ASSERT_TRUE(writer) << error;
    ASSERT_TRUE(writer->append(3, std::vector<uint8_t>{0x55, 0x54}, &error)) << error;
    // Larger than the 8 + 12 + 2 = 22 bytes expected, so any surplus would show up in the
    // comparison.
    std::vector<uint8_t> got(64);
    const ssize_t n = ::read(reader, got.data(), got.size());
    // Must hold before the resize: a result of -1 cast to size_t would ask for an enormous vector.
    ASSERT_GE(n, 0);
    got.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(got, recordingOf({{3, {0x55, 0x54}}})) << "the header and the run, through the pipe";

    // The reader goes away: the next run is a write error with its reason. SIGPIPE is ignored
    // here as elo-touch ignores it, so the error comes back instead of the signal.
    ::close(reader);
    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
    // The result is stored and the earlier SIGPIPE handling restored before anything is checked,
    // so the change doesn't reach later tests.
    const bool appended = writer->append(4, std::vector<uint8_t>{1}, &error);
    ::sigaction(SIGPIPE, &before, nullptr);
    EXPECT_FALSE(appended);
    EXPECT_EQ(error, fifo + ": the program reading the pipe went away");
}

TEST(RecordingTest, ErrorMessageNamesTheOffset) {
    // Offset 16 is where the first run's length lies: 8 bytes of file header and 8 of time come
    // before it.
    const RecordingError error{16, "empty run"};
    EXPECT_EQ(error.message(), "bad recording at offset 16: empty run");
}

TEST(RecordingTest, WriterFileReadsBackAsTheRunsAppended) {
    const TempDir dir;
    const std::string path = dir.file("session.elorec");
    std::string error;
    const std::vector<RecordedRun> runs = {{5, {0x55, 0x54}}, {900, {1, 2, 3, 4, 5, 6, 7, 8}}};
    {
        const auto writer = RecordingWriter::create(path, &error);
        ASSERT_TRUE(writer) << error;
        // start() is not called here: the first append starts the recording itself, header
        // included, as the comparison at the end shows.
        for (const RecordedRun &run : runs) {
            ASSERT_TRUE(writer->append(run.micros, run.bytes, &error)) << error;
        }
    }
    const auto content = readWholeFile(path, &error);
    ASSERT_TRUE(content) << error;
    EXPECT_EQ(*content, recordingOf(runs));
}

TEST(RecordingTest, WriterRefusesRunsTheReaderWouldRefuse) {
    const TempDir dir;
    std::string error;
    const auto writer = RecordingWriter::create(dir.file("r.elorec"), &error);
    ASSERT_TRUE(writer) << error;
    // The writer keeps the reader's two limits on length, at least 1 byte and at most
    // kMaxRunBytes. A run outside them would make the file unreadable from that record on.
    EXPECT_FALSE(writer->append(0, {}, &error));
    EXPECT_NE(error.find("run of 0 bytes"), std::string::npos) << error;
    const std::vector<uint8_t> oversize(kMaxRunBytes + 1, 0);
    EXPECT_FALSE(writer->append(0, oversize, &error));
}

TEST(RecordingTest, WriterKeepsTimesInOrderSoTheFileStaysValid) {
    const TempDir dir;
    const std::string path = dir.file("order.elorec");
    std::string error;
    {
        const auto writer = RecordingWriter::create(path, &error);
        ASSERT_TRUE(writer) << error;
        const std::vector<uint8_t> run = {7};
        ASSERT_TRUE(writer->append(500, run, &error));
        // A time earlier than the last one is accepted but written as the last one, so 400 after
        // 500 is stored as 500. Written as given, it would be the reader's "time goes back" fault.
        ASSERT_TRUE(writer->append(400, run, &error));
    }
    const auto content = readWholeFile(path, &error);
    ASSERT_TRUE(content) << error;
    const ParsedRecording parsed = parseRecording(*content);
    ASSERT_FALSE(parsed.error) << parsed.error->message();
    // Must stop the test if a run is missing, since the next line indexes the second one.
    ASSERT_EQ(parsed.runs.size(), 2u);
    EXPECT_EQ(parsed.runs[1].micros, 500u);
}

TEST(RecordingTest, FileErrorsNameThePathAndTheReason) {
    std::string error;
    EXPECT_FALSE(readWholeFile("/nonexistent/elo/session.elorec", &error));
    EXPECT_EQ(error, "/nonexistent/elo/session.elorec: No such file or directory");
    // The directory itself is missing here, and create() has to say so without waiting for
    // start().
    EXPECT_FALSE(RecordingWriter::create("/nonexistent/elo/out.elorec", &error));
    EXPECT_EQ(error, "/nonexistent/elo/out.elorec: No such file or directory");
}

}  // namespace
}  // namespace elo::runtime
