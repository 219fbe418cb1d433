# Thin wrapper over CMake; everything is built into build/.
BUILD := build
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps configure test demo bench dist install clean

all: configure
	cmake --build $(BUILD) -j

configure:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

# Installs only the packages this machine lacks.
deps:
	bash tools/install-deps

test: deps
	$(MAKE) all CMAKE_FLAGS=-DLOCKKEYS_TESTS=ON
	ctest --test-dir $(BUILD) --output-on-failure -j4

demo: deps all
	bash tools/demo $(BUILD)

dist: all
	cmake --build $(BUILD) --target dist

install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

bench: deps all
	bash tools/bench $(BUILD)

clean:
	rm -rf $(BUILD)
