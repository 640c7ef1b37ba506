JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
CTEST = ctest --output-on-failure --no-tests=error -j $(JOBS)

.PHONY: build programs run test test-sanitize fuzz deps test-deps clean

# `make run` installs only what the programs need; the tests' and benchmarks' packages come with
# `make test`, whose build then includes them.
build: test-deps programs

programs: deps
	cmake -S . -B build -G Ninja
	cmake --build build -j $(JOBS)

# The daemon in the foreground over the state directory `state` here; Ctrl-C stops it and leaves
# the engines running for the next start.
run: programs
	@echo "http://127.0.0.1:8676/"
	@exec build/bin/tormeld -listen 127.0.0.1:8676 -state-dir "$(CURDIR)/state" \
	  -tormel "$(CURDIR)/build/bin/tormel-system-s390x"

test: build
	$(CTEST) --test-dir build

test-sanitize: test-deps
	cmake -S . -B build-sanitize -G Ninja -DTORMEL_SANITIZE=ON
	cmake --build build-sanitize -j $(JOBS)
	$(CTEST) --test-dir build-sanitize -L '^unit:'

fuzz: test-deps
	@scripts/install-deps scripts/packages-fuzz.txt
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DTORMEL_SANITIZE=ON -DTORMEL_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS) --target ckd_fuzz cckd_fuzz iso_fuzz linkinfo_fuzz
	mkdir -p build-fuzz/corpus build-fuzz/cckd-corpus build-fuzz/iso-corpus build-fuzz/linkinfo-corpus
	cd build-fuzz && bin/ckd_fuzz -max_total_time=$(FUZZ_SECONDS) corpus
	cd build-fuzz && bin/cckd_fuzz -max_total_time=$(FUZZ_SECONDS) cckd-corpus
	cd build-fuzz && bin/iso_fuzz -max_total_time=$(FUZZ_SECONDS) iso-corpus
	cd build-fuzz && bin/linkinfo_fuzz -max_total_time=$(FUZZ_SECONDS) linkinfo-corpus

deps:
	@scripts/install-deps scripts/packages-build.txt
	@scripts/install-node

test-deps: deps
	@scripts/install-deps scripts/packages-test.txt scripts/packages-bench.txt

clean:
	rm -rf build build-*
