# The two commands of the README:
#   make run    build the release binary and the stand-ins, seed the demo home, serve
#   make test   build with AddressSanitizer + UBSan and run the whole suite
# and the other checks:
#   make test-tsan   build with ThreadSanitizer and run the concurrency tests
#   make test-portable  the whole suite again with the platform seam's POSIX
#                    path (the one macOS runs); nearly every other object is
#                    the asan build's, from the compiler cache
#   make fuzz        build the libFuzzer targets and run each for FUZZ_SECONDS (default 30)
#   make check-setup  what the server will use, and whether it is usable
#   make docs         regenerate docs/tools.md from the running server
.PHONY: run test test-tsan test-portable fuzz deps build-release build-asan bench check-setup docs

FUZZ_SECONDS ?= 30

run: build-release
	exec scripts/demo.sh build/release

check-setup: build-release
	@scripts/demo.sh build/release --check

docs: build-release
	node scripts/tools-doc.mjs build/release/velmora-mcp

test: build-asan
	ctest --preset asan -j2 --timeout 300
	$(call as-nobody,build/asan)

test-portable: build-asan
	cmake --preset portable >/dev/null
	cmake --build --preset portable
	ctest --preset portable -j2 --timeout 300
	$(call as-nobody,build/portable)

# The tests of walking and reading what the user may not read skip as root,
# whom permissions do not bind. Run by root, `make test` and `make
# test-portable` run them again as nobody, from a copy of the unit tests in a
# folder of its own: nobody may not reach the build folder (under /root, say).
PERMISSION_TESTS := OpenJudged.WalksThroughDirectoriesWithoutReadPermission:KnowledgeRepo.UnlistableFolderAndOddNames:KnowledgeRepo.BatchReportsUnreadableFilesAndSpecialFiles

define as-nobody
	@if [ "$$(id -u)" -eq 0 ]; then \
	  set -e; dir=$$(mktemp -d); trap 'rm -rf "$$dir"' EXIT; chmod 755 "$$dir"; \
	  cp $(1)/unit_tests "$$dir/"; mkdir "$$dir/tmp"; chown nobody "$$dir/tmp"; status=0; \
	  setpriv --reuid=nobody --regid=nogroup --clear-groups env TMPDIR="$$dir/tmp" HOME="$$dir/tmp" \
	    "$$dir/unit_tests" --gtest_filter='$(PERMISSION_TESTS)' >"$$dir/log" 2>&1 || status=$$?; \
	  if [ $$status -ne 0 ] || grep -q 'SKIPPED \]' "$$dir/log" || \
	     ! grep -q 'PASSED  \] $(words $(subst :, ,$(PERMISSION_TESTS))) test' "$$dir/log"; then \
	    cat "$$dir/log"; echo "$(1): the permission tests failed or did not run as nobody"; exit 1; \
	  fi; \
	  echo "$(1): the permission tests passed as nobody"; \
	fi
endef

test-tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan
	ctest --preset tsan -j2 --timeout 600

fuzz:
	scripts/fuzz.sh $(FUZZ_SECONDS)

deps:
	scripts/install-deps.sh

build-release: deps
	cmake --preset release >/dev/null
	cmake --build --preset release --target velmora-mcp velmora-check wendle kinemat wendle-trade

build-asan:
	scripts/install-deps.sh --with-interop
	cmake --preset asan >/dev/null
	cmake --build --preset asan

bench: deps
	cmake --preset release >/dev/null
	cmake --build --preset release
	bench/run.sh

# The benchmark against this machine's ceilings and the load and fault run
# (docs/performance.md); neither is part of `make test`.
.PHONY: bench-ceiling load-test build-release-bench

build-release-bench:
	scripts/install-deps.sh --with-bench
	cmake --preset release >/dev/null
	cmake --build --preset release --target velmora-mcp

bench-ceiling: build-release-bench
	bench/ceiling.sh

load-test: build-release
	bench/load_fault.sh
