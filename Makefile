# Entry points: `make run` opens the app against a local sandbox library, `make test` runs every
# suite (core under sanitizers, UI, end-to-end in the real window), `make bench` the benchmarks.
SHELL := /bin/bash
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
FUZZ_DIR ?= build-fuzz
# libFuzzer comes with clang; clang 19 is the first of Debian's that builds this C++ (std::expected).
FUZZ_CC ?= clang-19
FUZZ_CXX ?= clang++-19
FUZZ_SECONDS ?= 20
FUZZ_BENCH_SECONDS ?= 300
JOBS ?= $(shell nproc)
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all bootstrap build build-asan build-fuzz test test-core test-fuzz test-lint test-ui test-e2e \
  run bench format clean install uninstall

all: build

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@cmake -S . -B $(BUILD_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD_DIR) -j$(JOBS)

build-asan: bootstrap
	@cmake -S . -B $(ASAN_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Debug -DVANTRI_SANITIZE=ON \
	  -DVANTRI_BUILD_APP=OFF >/dev/null
	@cmake --build $(ASAN_DIR) -j$(JOBS)

# The fuzz targets, built with clang under ASan/UBSan with libFuzzer, in their own build folder.
build-fuzz: bootstrap
	@cmake -S . -B $(FUZZ_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=$(FUZZ_CC) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) \
	  $(if $(shell command -v ccache),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache) \
	  -DVANTRI_FUZZ=ON -DVANTRI_BUILD_APP=OFF -DVANTRI_BUILD_TESTS=OFF -DVANTRI_BUILD_SANDBOX=OFF >/dev/null
	@cmake --build $(FUZZ_DIR) -j$(JOBS) --target vantri_fuzz_targets

test: test-lint test-core test-fuzz test-ui test-e2e

# The C++ sources as clang-format writes them, the interface and the end-to-end tests as Prettier
# writes them, ESLint's rules over the interface, the way the interface's imports may point (no
# cycles, no layer importing one above it), and no two files whose names differ only in case.
# `make format` puts right what it can.
CXX_SOURCES = $(shell git ls-files '*.cpp' '*.h')
PRETTIER_PATHS = ui/src ui/*.ts ui/*.js ui/index.html tests/e2e/*.mjs
test-lint: bootstrap
	@clang-format --dry-run -Werror $(CXX_SOURCES)
	@ui/node_modules/.bin/prettier --check --log-level warn $(PRETTIER_PATHS)
	@cd ui && node_modules/.bin/eslint --max-warnings 0 .
	@cd ui && node_modules/.bin/depcruise src --config .dependency-cruiser.cjs --output-type err
	@clash=$$(git ls-files | tr '[:upper:]' '[:lower:]' | sort | uniq -d); \
	  if [[ -n "$$clash" ]]; then echo "test-lint: names that differ only in case: $$clash" >&2; exit 1; fi

# The core suites run under AddressSanitizer and UndefinedBehaviorSanitizer.
test-core: build-asan
	@ctest --test-dir $(ASAN_DIR) --output-on-failure -j$(JOBS) --timeout 600

# A short run of every fuzz target (FUZZ_SECONDS each); a crash, sanitizer report or hang fails.
test-fuzz: build-fuzz
	@FUZZ_BUILD_DIR=$(FUZZ_DIR) tests/fuzz/run.sh $(FUZZ_SECONDS)

# The interface suites include the bridge contract test, which runs the built vantri-bridge.
test-ui: build
	@if [[ -f ui/package.json ]]; then npm --prefix ui test; fi

test-e2e: build
	@if [[ -x tests/e2e/run.sh ]]; then tests/e2e/run.sh; fi

run: build
	@scripts/run-demo

bench: build build-fuzz
	@scripts/bootstrap --bench
	@bench/run
	@FUZZ_BUILD_DIR=$(FUZZ_DIR) tests/fuzz/run.sh $(FUZZ_BENCH_SECONDS)

# Installs what `make build` built: the program, its desktop entry, icons and AppStream metadata,
# under $(DESTDIR)$(PREFIX). Run `make build` first (as the user), then this (as root if needed).
install:
	@[[ -x $(BUILD_DIR)/vantri && -f $(BUILD_DIR)/install-files.txt ]] || \
	  { echo "install: run 'make build' first" >&2; exit 1; }
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"
	@if [[ -z "$(DESTDIR)" ]]; then \
	  gtk-update-icon-cache -q -t "$(PREFIX)/share/icons/hicolor" 2>/dev/null || true; \
	  update-desktop-database -q "$(PREFIX)/share/applications" 2>/dev/null || true; \
	fi

# Removes exactly the files `make install` put there. In a staging root (DESTDIR) the folders
# that leaves empty go too, up to but not including $(DESTDIR)$(PREFIX); on a live system the
# shared folders (bin, share/applications, the icon theme) stay.
uninstall:
	@[[ -f $(BUILD_DIR)/install-files.txt ]] || \
	  { echo "uninstall: $(BUILD_DIR)/install-files.txt is missing; run 'make build' first" >&2; exit 1; }
	@root="$(DESTDIR)$(PREFIX)"; \
	while IFS= read -r file; do \
	  [[ -n "$$file" ]] || continue; \
	  rm -f "$$root/$$file"; \
	  [[ -n "$(DESTDIR)" ]] || continue; \
	  dir=$$(dirname "$$file"); \
	  while [[ "$$dir" != "." && "$$dir" != "/" ]] && rmdir "$$root/$$dir" 2>/dev/null; do \
	    dir=$$(dirname "$$dir"); \
	  done; \
	done < $(BUILD_DIR)/install-files.txt
	@if [[ -z "$(DESTDIR)" ]]; then \
	  gtk-update-icon-cache -q -t "$(PREFIX)/share/icons/hicolor" 2>/dev/null || true; \
	  update-desktop-database -q "$(PREFIX)/share/applications" 2>/dev/null || true; \
	fi

format: bootstrap
	@clang-format -i $(CXX_SOURCES)
	@ui/node_modules/.bin/prettier --write --log-level warn $(PRETTIER_PATHS)
	@cd ui && node_modules/.bin/eslint --fix .

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR)
