# make run: install, build and start the services (TARSK_SERVICES, default
#   the gateway Tarsks) each under its service host on ./data, as its service
#   (QivSMS, QivPAVO; Ctrl-C stops them)
# make config: build and run the configuration program on the same data: it
#   prints the address to open in a browser
# make smsc: install the test SMSC's npm package and start it on SMSC_PORT
#   (2775), sending receipts (README "First message")
# make test: install what tests need, build with sanitizers (warnings are
#   errors), run every test (with CI set in the environment, a missing peer
#   fails its test; otherwise it skips, and the run lists what to install)
# make test-tsan: build the concurrency tests with ThreadSanitizer and run them
JOBS ?= $(shell nproc)
GEN := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
TARSK_DATA ?= $(CURDIR)/data
# The centre joins with: make run TARSK_SERVICES="Tarsks Pavo"
TARSK_SERVICES ?= Tarsks

SMSC_PORT ?= 2775

.PHONY: run config build smsc test test-build test-tsan bench clean

build:
	scripts/setup.sh
	cmake -S . -B build/release $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARSK_TESTS=OFF
	cmake --build build/release -j $(JOBS)

run: build
	TARSK_DATA="$(TARSK_DATA)" TARSK_SERVICES="$(TARSK_SERVICES)" exec scripts/run.sh build/release/bin

config: build
	mkdir -p "$(TARSK_DATA)"
	TARSK_DATA="$(TARSK_DATA)" exec build/release/bin/Tarsk

smsc:
	command -v npm >/dev/null 2>&1 || scripts/setup.sh test
	[ -d tests/node/node_modules ] || (cd tests/node && npm install --no-audit --no-fund --loglevel=error)
	NODE_PATH=tests/node/node_modules exec node tests/gateway/smsc_link_peer.js --port $(SMSC_PORT) --receipts

test-build:
	scripts/setup.sh test
	cmake -S . -B build/test $(GEN) -DCMAKE_BUILD_TYPE=Debug -DTARSK_SANITIZE=ON -DTARSK_WERROR=ON
	cmake --build build/test -j $(JOBS)

# A test run that leaves status areas or temporary files behind fails; the
# peers tests found missing are listed after it (under CI they fail).
test: test-build
	cd build/test && { ../../scripts/leave_nothing.sh ctest -j $(JOBS) --output-on-failure --timeout 900; \
	  status=$$?; ../../scripts/missing_peers.sh; exit $$status; }

# Only what the tests labelled "concurrency" need is built.
test-tsan:
	scripts/setup.sh test
	cmake -S . -B build/tsan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DTARSK_TSAN=ON -DTARSK_WERROR=ON
	cmake --build build/tsan -j $(JOBS) --target concurrency_tests
	cd build/tsan && { ../../scripts/leave_nothing.sh ctest -j $(JOBS) -L concurrency --output-on-failure \
	  --timeout 900; status=$$?; ../../scripts/missing_peers.sh; exit $$status; }

bench: build
	bash bench/run-all.sh

clean:
	rm -rf build
