# Entry points: `make run` opens the app against a local sandbox library, `make test` runs every
# suite (core under sanitizers, UI, end-to-end in the real window), `make bench` the benchmarks.
SHELL := /bin/bash
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
JOBS ?= $(shell nproc)
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all bootstrap build build-asan test test-core test-ui test-e2e run bench format clean \
  install uninstall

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

test: test-core test-ui test-e2e

# The core suites run under AddressSanitizer and UndefinedBehaviorSanitizer.
test-core: build-asan
	@ctest --test-dir $(ASAN_DIR) --output-on-failure -j$(JOBS) --timeout 600

# The interface suites include the bridge contract test, which runs the built vantri-bridge.
test-ui: build
	@if [[ -f ui/package.json ]]; then npm --prefix ui test; fi

test-e2e: build
	@if [[ -x tests/e2e/run.sh ]]; then tests/e2e/run.sh; fi

run: build
	@scripts/run-demo

bench: build
	@scripts/bootstrap --bench
	@bench/run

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

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR)
