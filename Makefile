# The two commands of the README: `make run` and `make test`.
.PHONY: run test build bootstrap clean

bootstrap:
	@bash scripts/bootstrap

build: bootstrap
	@cmake --preset default >/dev/null
	@cmake --build --preset default

run: build
	@echo "The desktop program is not built yet: the mail core library and its tests are. Run 'make test'."

test: bootstrap
	@bash scripts/run-tests

clean:
	rm -rf build
