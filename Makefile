# The two commands of the README: `make run` and `make test`.
.PHONY: run test bench fuzz build bootstrap clean readings

bootstrap:
	@bash scripts/bootstrap

build: bootstrap
	@cd apps/desktop/web && npm run --silent build >/dev/null
	@cmake --preset default >/dev/null
	@cmake --build --preset default

run: build
	@build/default/apps/desktop/native/shell/gtk/quenrift

test: bootstrap
	@bash scripts/run-tests

# Benchmarks print ratios against a floor measured in the same run; they are not tests.
bench: build
	@for b in build/default/bench/bench_*; do echo "== $${b##*/}"; "$$b" || exit 1; done
	@echo "== launch_bench"; bash bench/launch_bench.sh build/default

# Writes the checked-in reading of every real-world corpus message again (libs/mail-core/tests/corpus-readings);
# review the change with `git diff`: every changed reading is either a fix or a regression.
readings: bootstrap
	@cmake --preset default >/dev/null
	@cmake --build --preset default --target write_corpus_readings
	@build/default/libs/mail-core/write_corpus_readings

# Explores every fuzz target with fresh seeds (QUENRIFT_FUZZ_SECONDS each, default 600); not a test.
fuzz: bootstrap
	@bash scripts/fuzz

clean:
	rm -rf build
