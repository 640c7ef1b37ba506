JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
CTEST = ctest --output-on-failure --no-tests=error -j $(JOBS)

.PHONY: build run test test-sanitize fuzz deps clean

build: deps
	cmake -S . -B build -G Ninja
	cmake --build build -j $(JOBS)

run: build
	@if [ ! -x build/bin/tormeld ]; then \
	  echo "The daemon tormeld is not built yet; the programs that exist are in build/bin."; \
	  exit 0; \
	fi; \
	exec build/bin/tormeld -listen 127.0.0.1:8676 -state-dir "$(CURDIR)/state" \
	  -tormel "$(CURDIR)/build/bin/tormel-system-s390x"

test: build
	$(CTEST) --test-dir build

test-sanitize: deps
	cmake -S . -B build-sanitize -G Ninja -DTORMEL_SANITIZE=ON
	cmake --build build-sanitize -j $(JOBS)
	$(CTEST) --test-dir build-sanitize -L '^unit:'

fuzz: deps
	@scripts/install-deps scripts/packages-fuzz.txt
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DTORMEL_SANITIZE=ON -DTORMEL_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS) --target ckd_fuzz cckd_fuzz
	mkdir -p build-fuzz/corpus build-fuzz/cckd-corpus
	cd build-fuzz && bin/ckd_fuzz -max_total_time=$(FUZZ_SECONDS) corpus
	cd build-fuzz && bin/cckd_fuzz -max_total_time=$(FUZZ_SECONDS) cckd-corpus

deps:
	@scripts/install-deps scripts/packages.txt

clean:
	rm -rf build build-*
