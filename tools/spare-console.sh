# The virtual console that make test (run as root) and make bench take for
# their console cases, under an exclusive lock: LOCKKEYS_CONSOLE, else this.
spare_console=${LOCKKEYS_CONSOLE:-/dev/tty12}
