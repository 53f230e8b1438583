# Quick start on a fresh Debian 12 machine, as root:
#   make demo   install what the build needs, build, run the tool on examples
#   make test   the same set-up, then the whole test suite

BUILD_DIR    ?= build
BUILD_TYPE   ?= RelWithDebInfo
CMAKE_FLAGS  ?=
JOBS         ?= $(shell nproc 2>/dev/null || echo 2)

# Debian packages the build and the tests need.
PACKAGES := cmake ninja-build g++ pkg-config ca-certificates \
            libre2-dev libssl-dev libcurl4-openssl-dev nlohmann-json3-dev \
            libutf8proc-dev libgtest-dev libgmock-dev libbenchmark-dev \
            clang libclang-rt-14-dev clang-format

BIN := $(BUILD_DIR)/tools/bc-query-id/bc-query-id

# The fake SSM endpoint that the Parameter Store tests run under Node.js; its
# packages are pinned by its lock file.
FAKE_SSM := config/aws/tests/fake_ssm
FAKE_SSM_STAMP := $(FAKE_SSM)/node_modules/.package-lock.json

.PHONY: all deps configure build test test-sanitize test-debug fuzz demo bench clean fake-ssm format format-check

all: build

# Installs only what is missing, so a prepared machine never touches apt.
deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' \
	    || missing="$$missing $$p"; \
	done; \
	command -v node >/dev/null 2>&1 || missing="$$missing nodejs"; \
	command -v npm >/dev/null 2>&1 || missing="$$missing npm"; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" != 0 ]; then \
	    echo "missing packages:$$missing (run as root, or install them)" >&2; exit 1; \
	  fi; \
	  echo "installing:$$missing"; \
	  DEBIAN_FRONTEND=noninteractive apt-get update -q && \
	  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $$missing; \
	fi

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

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

# Every fuzz target under libFuzzer for FUZZ_SECONDS each over its committed
# corpus; fails on any finding.
FUZZ_SECONDS ?= 60
fuzz: deps
	FUZZ_BUILD_DIR=$(BUILD_DIR)-fuzz JOBS=$(JOBS) fuzz/run_all.sh $(FUZZ_SECONDS)

# Whole-process benchmark against the floor (not part of the tests). Options
# go in BENCH_ARGS, e.g. make bench BENCH_ARGS="--quick" or "--callgrind";
# see bench/run.py --help.
BENCH_ARGS ?=
bench: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target bc-query-id bc_bench_floor bc_bench_lexer bc_bench_rusage
	AWS_EC2_METADATA_DISABLED=true python3 bench/run.py --build-dir $(BUILD_DIR) $(BENCH_ARGS)

demo: build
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
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-sanitize $(BUILD_DIR)-debug $(BUILD_DIR)-fuzz
