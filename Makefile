# Thin wrapper over CMake; everything is built into $(BUILD). See make help.
BUILD := build
CMAKE_FLAGS ?=
# GNU's names are taken too: prefix for PREFIX, and the install folders.
prefix ?= /usr/local
PREFIX ?= $(prefix)
DESTDIR ?=
# cmake --build runs make below this one: without this, its every step
# comes wrapped in Entering/Leaving directory lines.
MAKEFLAGS += --no-print-directory
# The goals share one build tree: one at a time (each builds in parallel
# within). Two configures of one tree at once, or two dist builds writing
# one package, would trip over each other.
.NOTPARALLEL:

# One folder, named in one word: the recipes below quote it, but a name
# with a space is too easily taken for two by whoever runs make clean.
ifneq ($(words $(BUILD))$(findstring ',$(BUILD)),1)
$(error BUILD must name one folder, without spaces or quotes: '$(BUILD)')
endif

# What the goals asked for need: the tests' own settings and packages only
# with test (or check), the benchmark's only with bench.
goal_needs := $(sort $(patsubst check,test,$(filter demo test check bench,$(MAKECMDGOALS))))
ifneq ($(filter test check,$(MAKECMDGOALS)),)
test_settings := -DLOCKKEYS_TESTS=ON -DLOCKKEYS_WERROR=ON
endif
# A value as one word for the shell, whatever it holds (a quote, a space):
# in single quotes, each ' as '\''.
quote = '$(subst ','\'',$(1))'
# Where things are installed, for the build as CMAKE_FLAGS would give it:
# PREFIX, GNU's install folders, and the udev rule's folder (which the
# programs name when they lack /dev/uinput).
install_dirs := $(call quote,-DCMAKE_INSTALL_PREFIX=$(PREFIX)) \
  $(foreach dir,bindir mandir datadir docdir,$(if $($(dir)),$(call quote,-DCMAKE_INSTALL_$(shell echo $(dir) | tr a-z A-Z)=$($(dir))))) \
  $(if $(udevrulesdir),$(call quote,-DLOCKKEYS_UDEVRULESDIR=$(udevrulesdir)))
# The same, given to make install itself (on its command line or in the
# environment): they change where that install goes, and nothing else.
given = $(filter command environment,$(firstword $(origin $(1))))
install_where := $(if $(or $(call given,PREFIX),$(call given,prefix)),$(call quote,PREFIX=$(PREFIX))) \
  $(foreach dir,bindir mandir datadir docdir,$(if $(call given,$(dir)),$(call quote,$(dir)=$($(dir)))))
# make install installs what make built; only a tree not yet built is
# built first, with the defaults and the settings given.
built_first = [ -f '$(BUILD)/CMakeCache.txt' ] || $(MAKE) all

.PHONY: all help deps configure test check demo bench dist install install-udev-rule uninstall clean distclean

all: configure
	cmake --build '$(BUILD)' -j

help:
	@echo 'make            build the programs: $(BUILD)/host/ (Linux) and $(BUILD)/dos/ (DOS .COM files)'
	@echo 'make demo       install what the demo needs, build, run the programs in DOSBox and on a state file'
	@echo 'make test       install what the tests need, build, run every test (make check: the same)'
	@echo 'make bench      install what the benchmark needs, build, measure (sizes, times against peers)'
	@echo 'make dist       the FreeDOS package and the source tarball, into $(BUILD)/dist/'
	@echo 'make install    install what make built (the programs, their pages, the documents) into $$(DESTDIR)$$(PREFIX)'
	@echo 'make install-udev-rule  the udev rule that gives /dev/uinput to the seat'"'"'s active user (Wayland without'
	@echo '               root), applied at once when installed as root without DESTDIR'
	@echo 'make uninstall  remove every install made from $(BUILD) (with DESTDIR: those into it)'
	@echo 'make deps       install what make test needs, and nothing else'
	@echo 'make clean      remove $(BUILD) (make distclean: the same)'
	@echo
	@echo 'Settings (make NAME=VALUE ...), each for that run only; make install and'
	@echo 'make install-udev-rule keep the build'"'"'s, and take only where to install:'
	@echo '  BUILD        the build directory (build)'
	@echo '  PREFIX       where make install puts things (/usr/local); prefix too, as GNU names it'
	@echo '  bindir, mandir, datadir, docdir  GNU'"'"'s install folders (under PREFIX by default)'
	@echo '  udevrulesdir where the udev rule for /dev/uinput goes (/usr/lib/udev/rules.d; udev reads no folder under /usr/local)'
	@echo '  DESTDIR      a staging root for make install, install-udev-rule and uninstall (empty)'
	@echo '  CMAKE_FLAGS  settings for CMake: -DLOCKKEYS_DOS=OFF (Linux programs only),'
	@echo '               -DLOCKKEYS_SITE=URL, -DLOCKKEYS_MAINTAINER="NAME <MAIL>", -DCMAKE_BUILD_TYPE=Debug'
	@echo '  CXX          the compiler for the Linux programs (the DOS ones need g++ 12 or newer)'
	@echo '  LOCKKEYS_CONSOLE  the virtual console make test (as root) and make bench take for a while,'
	@echo '               under a lock, putting back what they change ($(shell bash -c '. tools/spare-console.sh && echo "$$spare_console"'))'

# Checks for what the goals need; installs what is missing where the
# machine has apt-get, saying first what and why.
deps:
	bash tools/install-deps $(or $(goal_needs),test)

configure: $(if $(goal_needs),deps)
	bash tools/configure $(strip '$(BUILD)' $(test_settings) $(install_dirs) $(CMAKE_FLAGS))

test: all
	cmake --build '$(BUILD)' -j --target test_artifacts
	bash tools/run-tests '$(BUILD)'

check: test

demo: all
	bash tools/demo '$(BUILD)'

dist: all
	cmake --build '$(BUILD)' --target dist

install:
	@$(built_first)
	@DESTDIR=$(call quote,$(DESTDIR)) bash tools/install '$(BUILD)' $(strip $(install_where))

install-udev-rule:
	@[ -f '$(BUILD)/CMakeCache.txt' ] || $(MAKE) configure
	@DESTDIR=$(call quote,$(DESTDIR)) bash tools/install-udev-rule '$(BUILD)' $(wildcard dist/*.rules) $(if $(udevrulesdir),$(call quote,$(udevrulesdir)))

uninstall:
	@DESTDIR=$(call quote,$(DESTDIR)) bash tools/uninstall '$(BUILD)'

bench: all
	cmake --build '$(BUILD)' --target bench_tools
	bash tools/bench '$(BUILD)'

clean distclean:
	rm -rf -- '$(BUILD)'
