# The front door to the build: thin, over the CMake presets. See docs/building.md.

JOBS ?= $(shell nproc)
export JOBS

.PHONY: demo bench test sweep fuzz dll sim configure lint format clean
.NOTPARALLEL:

# Enrols a simulated card and logs on with it, as Windows would: examples/demo.cpp. Takes QUILLON_SIM_CARD.
demo: configure
	cmake --build --preset default -j $(JOBS) --target dll winscard examples_demo
	@scripts/wine-run build/examples/demo.exe

# make bench [CARD=plus] [ROUNDS=10000]: card commands and host time of binding, reading and signing on one kind of
# simulated card (plus, plus-sm, cc, virtual or net); bench/bench.cpp.
CARD ?= plus
ROUNDS ?= 10000
bench: configure
	cmake --build --preset default -j $(JOBS) --target dll winscard bench_bench
	@scripts/wine-run build/bench/bench.exe --card $(CARD) --rounds $(ROUNDS)

# make test [DIR=folder under tests/] [FILTER=regular expression] [WHOLE=1] [SEED=number or random]
# FILTER picks tests by name, folder/Suite.Name; WHOLE runs each program whole, never in shards; SEED shuffles the order
# of each program's tests.
folder = $(patsubst tests/%,%,$(DIR:/=))
ifeq ($(SEED),random)
override SEED := $(shell shuf -i 1-99999 -n 1)
endif
matches = $(CURDIR)/build/tests/matches.xml
test: configure
	cmake --build --preset default -j $(JOBS) $(if $(DIR),--target test_$(subst /,_,$(folder)))
	@$(if $(SEED),echo "Shuffling the tests with seed $(SEED)";) \
	QUILLON_TEST_SEED='$(SEED)' QUILLON_TEST_FILTER='$(FILTER)' \
	ctest --preset $(if $(WHOLE),whole,default) -j $(JOBS) $(if $(DIR),-L '^$(folder)$$') \
	    $(if $(FILTER),--output-junit $(matches))
	@$(if $(FILTER),grep -Eq '<testcase .* status="(run|fail)"' $(matches) || \
	    { echo "No test matches '$(FILTER)'"; exit 1; })

# Both sweeps whole, every exchange and every allocation on every card kind, JOBS programs at a time: scripts/sweep.
sweep: configure
	cmake --build --preset default -j $(JOBS) --target test_card
	@scripts/sweep

# make fuzz [FUZZ_SECONDS=180] [TARGETS="tlv der"]: runs each fuzz target that long, JOBS of them at a time.
FUZZ_SECONDS ?= 180
fuzz:
	@scripts/setup packages
	@FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz run $(TARGETS)

dll: configure
	cmake --build --preset dll -j $(JOBS)

# What scripts/wine-run puts into its prefix.
sim: configure
	cmake --build --preset default -j $(JOBS) --target winscard examples_store_credentials

# make configure [QUILLON_KEYS_DIR=folder]; the folder is remembered until `make clean`.
configure:
	@scripts/setup
ifdef QUILLON_KEYS_DIR
	@cmake --preset default -DQUILLON_KEYS_DIR='$(abspath $(QUILLON_KEYS_DIR))'
else
	@if test -f build/build.ninja; then ninja -C build --quiet build.ninja; else cmake --preset default; fi
endif

# make lint [FILES="files or folders"]
lint: configure
	@JOBS=$(JOBS) scripts/lint $(FILES)

format:
	@scripts/setup packages
	@scripts/lint --format $(FILES)

clean:
	rm -rf build
