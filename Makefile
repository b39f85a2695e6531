# Entry points. Each configures its own build folder under build/.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60

.PHONY: all deps build demo test test-clang test-sanitize test-tsan test-vm bench fuzz package format-check clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B build/gcc -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc $(CMAKE_FLAGS)
	cmake --build build/gcc -j $(JOBS)

# The main job: the tool on the built-in controller simulator.
demo: build
	build/gcc/tool/elo-touch --simulate --gesture stroke

test: build
	ctest --test-dir build/gcc --output-on-failure --timeout 300 -j $(JOBS)

test-clang: deps
	cmake -S . -B build/clang -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang $(CMAKE_FLAGS)
	cmake --build build/clang -j $(JOBS)
	ctest --test-dir build/clang --output-on-failure --timeout 300 -j $(JOBS)

test-sanitize: deps
	cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DELO_SANITIZE=address,undefined -DELO_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build/sanitize -j $(JOBS)
	ctest --test-dir build/sanitize --output-on-failure --timeout 300 -j $(JOBS)

test-tsan: deps
	cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DELO_SANITIZE=thread -DELO_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build/tsan -j $(JOBS)
	ctest --test-dir build/tsan --output-on-failure --timeout 300 -j $(JOBS) -L threads

# The machine tests: the tool and its package inside a Linux guest under QEMU (tests/vm/README.md).
# VM_SCENARIOS="uart uinput" runs only those.
VM_SCENARIOS ?=
test-vm: package
	@scripts/install-deps.sh --vm
	tests/vm/build-guest.sh build/vm/guest $$(ls -t build/gcc/elo-touch_*.deb | head -n1)
	tests/vm/run.py --build build/gcc --guest build/vm/guest $(VM_SCENARIOS)

bench: deps
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DELO_BUILD_TESTS=ON $(CMAKE_FLAGS)
	cmake --build build/bench -j $(JOBS)
	build/bench/bench/touch_bench
	build/bench/bench/filter_bench
	build/bench/bench/feed_bench
	build/bench/bench/calibration_bench
	build/bench/bench/scan_bench

fuzz: deps
	cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DELO_BUILD_FUZZ=ON -DELO_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build/fuzz -j $(JOBS)
	fuzz/run-all.sh build/fuzz/fuzz $(FUZZ_SECONDS)

# Every C and C++ source as clang-format writes it (scripts/check-format.sh --fix formats them).
format-check: deps
	scripts/check-format.sh

# A Debian package of the tool, the module, the headers and the service files.
package: build
	cmake --build build/gcc -j $(JOBS) --target package

clean:
	rm -rf build
