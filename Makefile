# Entry points: `make run` (install, build, serve) and `make test` (install,
# build with sanitizers, run the whole suite). `make build` builds only.
BUILD      := build
TEST_BUILD := build-test
JOBS       ?= $(shell nproc)

.PHONY: run test build deps-run deps-test clean

run: deps-run build
	tools/run-server.sh $(BUILD)/app/nimbra

build:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBRA_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS)

test: deps-test
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNIMBRA_SANITIZE=ON -DNIMBRA_TESTS=ON
	cmake --build $(TEST_BUILD) -j $(JOBS)
	tools/run-tests.sh $(TEST_BUILD) $(JOBS)

deps-run:
	tools/install-deps.sh run

deps-test:
	tools/install-deps.sh test

clean:
	rm -rf $(BUILD) $(TEST_BUILD)
