# Entry points: `make run` (install, build, serve) and `make test` (install,
# build with sanitizers, run the whole suite). `make build` builds only;
# `make package` builds the Debian package and checks it with lintian.
BUILD         := build
TEST_BUILD    := build-test
PACKAGE_BUILD := build-package
JOBS          ?= $(shell nproc)

.PHONY: run test build package deps-run deps-test deps-package clean

run: deps-run build
	tools/run-server.sh $(BUILD)/app/nimbra

build:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBRA_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS)

test: deps-test
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNIMBRA_SANITIZE=ON -DNIMBRA_TESTS=ON
	cmake --build $(TEST_BUILD) -j $(JOBS)
	tools/run-tests.sh $(TEST_BUILD) $(JOBS)

# A build of its own, with Debian's build flags (every hardening, debug
# information that the package strips) and shared libraries only, so the
# package is built the way Debian's are. CMake reads no CPPFLAGS, so they go
# in front of the compilers' flags.
package: deps-package
	eval "$$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)" && \
	  CFLAGS="$$CPPFLAGS $$CFLAGS" CXXFLAGS="$$CPPFLAGS $$CXXFLAGS" \
	  cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBRA_TESTS=OFF -DNIMBRA_LINK_WHOLE=OFF
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	rm -f $(PACKAGE_BUILD)/nimbra_*.deb
	cd $(PACKAGE_BUILD) && cpack -G DEB
	lintian --info $(PACKAGE_BUILD)/nimbra_*.deb

deps-run:
	tools/install-deps.sh run

deps-test:
	tools/install-deps.sh test

deps-package:
	tools/install-deps.sh package

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(PACKAGE_BUILD)
