# Thin wrapper over CMake; everything is built into build/.
BUILD := build
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=
# cmake --build runs make below this one: without this, its every step
# comes wrapped in Entering/Leaving directory lines.
MAKEFLAGS += --no-print-directory
# Configure's warnings and notices show (libX11 missing, say); its
# progress does not.
CONFIGURE = cmake -S . -B $(BUILD) --log-level=NOTICE

.PHONY: all deps configure test demo bench dist install clean

all: configure
	cmake --build $(BUILD) -j

configure:
	$(CONFIGURE) $(CMAKE_FLAGS)

# Checks for what building and testing need; installs what is missing
# where the machine has apt-get.
deps:
	bash tools/install-deps test

test: deps
	$(CONFIGURE) -DLOCKKEYS_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j --target all test_artifacts
	ctest --test-dir $(BUILD) --output-on-failure -j4

demo:
	bash tools/install-deps demo
	$(MAKE) all
	bash tools/demo $(BUILD)

dist: all
	cmake --build $(BUILD) --target dist

install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

bench: deps all
	cmake --build $(BUILD) --target com_run
	bash tools/bench $(BUILD)

clean:
	rm -rf $(BUILD)
