# Quick start on a fresh Debian 12 machine, as root:
#   make demo      install what the build needs, build, run the tool on examples
#   make test      the same set-up, then the whole test suite
#   make install   the tool, its man page and libbcqueryid under PREFIX
#                  (/usr/local; DESTDIR honoured)
#   make deb       the Debian package, checked (see packaging/check_deb.sh)

BUILD_DIR    ?= build
BUILD_TYPE   ?= RelWithDebInfo
CMAKE_FLAGS  ?=
JOBS         ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX       ?= /usr/local
DESTDIR      ?=

# Debian packages: what the tool itself needs to build, then what the tests,
# benchmarks, fuzzers and checks need on top. `make demo` installs only the
# first list.
TOOL_PACKAGES := cmake ninja-build g++ pkg-config ca-certificates \
                 libre2-dev libssl-dev libcurl4-openssl-dev nlohmann-json3-dev \
                 libutf8proc-dev
DEV_PACKAGES  := libgtest-dev libgmock-dev libbenchmark-dev \
                 clang libclang-rt-14-dev clang-format parallel \
                 python3 groff-base dpkg-dev lintian
PACKAGES := $(TOOL_PACKAGES) $(DEV_PACKAGES)

BIN := $(BUILD_DIR)/tools/bc-query-id/bc-query-id

# The fake SSM endpoint that the Parameter Store tests run under Node.js; its
# packages are pinned by its lock file.
FAKE_SSM := config/aws/tests/fake_ssm
FAKE_SSM_STAMP := $(FAKE_SSM)/node_modules/.package-lock.json

.PHONY: all deps deps-tool configure build test test-sanitize test-debug test-tsan fuzz fuzz-diff demo bench bench-parallel clean fake-ssm format format-check install deb

all: build

# Installs only what is missing, so a prepared machine never touches apt.
# $(1): the Debian packages; $(2): "node" when Node.js and npm are needed too.
define install_missing
	@missing=""; \
	for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' \
	    || missing="$$missing $$p"; \
	done; \
	if [ "$(2)" = node ]; then \
	  command -v node >/dev/null 2>&1 || missing="$$missing nodejs"; \
	  command -v npm >/dev/null 2>&1 || missing="$$missing npm"; \
	fi; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" != 0 ]; then \
	    echo "missing packages:$$missing (run as root, or install them)" >&2; exit 1; \
	  fi; \
	  echo "installing:$$missing"; \
	  DEBIAN_FRONTEND=noninteractive apt-get update -q && \
	  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $$missing; \
	fi
endef

deps:
	$(call install_missing,$(PACKAGES),node)

deps-tool:
	$(call install_missing,$(TOOL_PACKAGES))

# The tests, benchmarks and fuzz targets are switched on explicitly, so that
# a build directory that `make demo` configured without them gets them back.
configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  -DBC_TESTS=ON -DBC_BENCHMARKS=ON -DBC_FUZZ=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

fake-ssm: $(FAKE_SSM_STAMP)

$(FAKE_SSM_STAMP): $(FAKE_SSM)/package.json $(FAKE_SSM)/package-lock.json | deps
	cd $(FAKE_SSM) && npm ci --no-audit --no-fund

test: build fake-ssm
	cd $(BUILD_DIR) && AWS_EC2_METADATA_DISABLED=true ctest --output-on-failure -j $(JOBS)

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	$(MAKE) test BUILD_DIR=$(BUILD_DIR)-sanitize \
	  CMAKE_FLAGS="$(CMAKE_FLAGS) -DBC_SANITIZE=ON -DBC_BENCHMARKS=OFF"

# The whole suite again in a Debug build with the digest engine's
# development checks compiled in.
test-debug:
	$(MAKE) test BUILD_DIR=$(BUILD_DIR)-debug BUILD_TYPE=Debug \
	  CMAKE_FLAGS="$(CMAKE_FLAGS) -DBC_DEV_CHECKS=ON -DBC_BENCHMARKS=OFF"

# The C interface's thread test under ThreadSanitizer: a build of only the
# library and that test, with the shared system libraries.
test-tsan: deps
	cmake -S . -B $(BUILD_DIR)-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DBC_TSAN=ON -DBC_FUZZ=OFF -DBC_BENCHMARKS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR)-tsan -j $(JOBS) --target capi_threads_test
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  $(BUILD_DIR)-tsan/lib/tests/capi_threads_test

# Installs under $(DESTDIR)$(PREFIX); the loader's cache is refreshed when
# installing into the running system as root.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"
	@if [ -z "$(DESTDIR)" ] && [ "$$(id -u)" = 0 ]; then ldconfig; fi

# The Debian package, in $(BUILD_DIR), then checked: its contents, the tool
# and a linked C program run from its unpacked tree, and lintian.
deb: build
	cd $(BUILD_DIR) && cpack -G DEB
	packaging/check_deb.sh $(BUILD_DIR)/bc-query-id_*.deb

# Every fuzz target under libFuzzer for FUZZ_SECONDS each over its committed
# corpus; fails on any finding.
FUZZ_SECONDS ?= 60
fuzz: deps
	FUZZ_BUILD_DIR=$(BUILD_DIR)-fuzz JOBS=$(JOBS) fuzz/run_all.sh $(FUZZ_SECONDS)

# The SQL digest engine against its reference copy for FUZZ_DIFF_RUNS
# executions, without sanitizers; fails on any difference.
FUZZ_DIFF_RUNS ?= 10000000
fuzz-diff: deps
	FUZZ_DIFF_BUILD_DIR=$(BUILD_DIR)-fuzz-diff JOBS=$(JOBS) fuzz/run_diff.sh $(FUZZ_DIFF_RUNS)

# Whole-process benchmark against the floor (not part of the tests). Options
# go in BENCH_ARGS, e.g. make bench BENCH_ARGS="--quick" or "--callgrind";
# see bench/run.py --help.
BENCH_ARGS ?=
bench: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target bc-query-id bc_bench_floor bc_bench_lexer bc_bench_rusage
	AWS_EC2_METADATA_DISABLED=true python3 bench/run.py --build-dir $(BUILD_DIR) $(BENCH_ARGS)

# Records per second through GNU parallel against the number of jobs (not
# part of the tests); options in BENCH_ARGS, see bench/parallel.py --help.
bench-parallel: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target bc-query-id
	python3 bench/parallel.py --build-dir $(BUILD_DIR) $(BENCH_ARGS)

# The first command a newcomer types: the tool's own packages and the tool
# alone, then a run over the bundled examples.
demo: deps-tool
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  -DBC_TESTS=OFF -DBC_BENCHMARKS=OFF -DBC_FUZZ=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target bc-query-id
	@echo '== examples/queries.txt, one query per line, with verb, digest and tags'
	$(BIN) --record-sep=10 --show-verb --show-digest --show-tags < examples/queries.txt
	@echo '== examples/queries.nul, NUL-separated, in decimal'
	$(BIN) --decimal < examples/queries.nul
	@echo '== examples/log.tsv, two pass-through fields'
	$(BIN) --record-sep=10 --extra-fields=2 --show-digest < examples/log.tsv
	@echo '== examples/redis.txt, redis mode'
	$(BIN) --mode=redis --record-sep=10 --show-verb --show-digest < examples/redis.txt

# The repository's clang-format style over every C++ file that git tracks;
# format-check fails, listing the files, when one does not follow it.
CXX_SOURCES = $(shell git ls-files '*.cc' '*.h' '*.c')
format:
	clang-format -i $(CXX_SOURCES)

format-check: deps
	@bad=""; for f in $(CXX_SOURCES); do \
	  clang-format --dry-run -Werror "$$f" >/dev/null 2>&1 || bad="$$bad $$f"; \
	done; \
	if [ -n "$$bad" ]; then echo "not formatted (run make format):$$bad" >&2; exit 1; fi

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-sanitize $(BUILD_DIR)-debug $(BUILD_DIR)-fuzz \
	  $(BUILD_DIR)-fuzz-diff $(BUILD_DIR)-tsan
