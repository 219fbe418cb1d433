# Thin wrapper over CMake; everything is built into $(BUILD). See make help.
BUILD := build
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=
# cmake --build runs make below this one: without this, its every step
# comes wrapped in Entering/Leaving directory lines.
MAKEFLAGS += --no-print-directory
# The goals share one build tree: one at a time (each builds in parallel
# within), so that make -j test dist does not configure it twice at once.
.NOTPARALLEL:

# What the goals asked for need: the tests' own settings and packages only
# with test, the benchmark's only with bench.
goal_needs := $(filter demo test bench,$(MAKECMDGOALS))
ifneq ($(filter test,$(MAKECMDGOALS)),)
test_settings := -DLOCKKEYS_TESTS=ON -DLOCKKEYS_WERROR=ON
endif
# Every configure starts from the project's defaults (-U): a setting given
# once in CMAKE_FLAGS, or make test's, does not stick to the next plain make.
# Configure's warnings and notices show (libX11 missing, say); its progress
# does not.
CONFIGURE = cmake -S . -B $(BUILD) -U 'LOCKKEYS_*' -U CMAKE_BUILD_TYPE --log-level=NOTICE \
	$(test_settings) $(CMAKE_FLAGS)

.PHONY: all help deps configure test demo bench dist install uninstall clean

all: configure
	cmake --build $(BUILD) -j

help:
	@echo 'make            build the programs: $(BUILD)/host/ (Linux) and $(BUILD)/dos/ (DOS .COM files)'
	@echo 'make demo       install what the demo needs, build, run the programs in DOSBox and on a state file'
	@echo 'make test       install what the tests need, build, run every test'
	@echo 'make bench      install what the benchmark needs, build, measure (sizes, times against peers)'
	@echo 'make dist       the FreeDOS package and the source tarball, into $(BUILD)/dist/'
	@echo 'make install    install into $$(DESTDIR)$$(PREFIX); make uninstall removes what it installed'
	@echo 'make deps       install what make test needs, and nothing else'
	@echo 'make clean      remove $(BUILD)'
	@echo
	@echo 'Settings (make NAME=VALUE ...):'
	@echo '  BUILD        the build directory (build)'
	@echo '  PREFIX       where make install puts things (/usr/local)'
	@echo '  DESTDIR      a staging root for make install and uninstall (empty)'
	@echo '  CMAKE_FLAGS  settings for CMake, each time given: -DLOCKKEYS_DOS=OFF (Linux programs only),'
	@echo '               -DLOCKKEYS_SITE=URL, -DLOCKKEYS_MAINTAINER="NAME <MAIL>", -DCMAKE_BUILD_TYPE=Debug'
	@echo '  CXX          the compiler for the Linux programs (the DOS ones need g++ 12 or newer)'

# Checks for what the goals need; installs what is missing where the
# machine has apt-get, saying first what and why.
deps:
	bash tools/install-deps $(or $(goal_needs),test)

configure: $(if $(goal_needs),deps)
	$(CONFIGURE)

test: all
	cmake --build $(BUILD) -j --target test_artifacts
	bash tools/run-tests $(BUILD)

demo: all
	bash tools/demo $(BUILD)

dist: all
	cmake --build $(BUILD) --target dist

install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall:
	@DESTDIR="$(DESTDIR)" bash tools/uninstall $(BUILD)

bench: all
	cmake --build $(BUILD) --target bench_tools
	bash tools/bench $(BUILD)

clean:
	rm -rf $(BUILD)
