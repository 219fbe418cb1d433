# The guest's variants (the table in variants) and the runs each makes
# (from the programs' case table that command_cases names), for the
# scripts that source this file.
wayland_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# variant_field VARIANT keymap|typed_on|starts|also: that column of its
# row ("-" where it is left empty).
variant_field() {
  awk -F' *[|] *' -v variant="$1" -v field="$2" '
    /^#/ { next }
    $1 == variant {
      column = field == "keymap" ? 2 : field == "typed_on" ? 3 : field == "starts" ? 4 : 5
      sub(/ +$/, "", $column)
      print ($column == "" ? "-" : $column)
      found = 1
    }
    END { exit !found }' "$wayland_dir/variants"
}

# variant_names [plain]: every variant, or with "plain" the compositors as
# they come (the variants without a "-", and no desktop's session).
variant_names() {
  awk -F' *[|] *' -v plain="${1:-}" '!/^#/ && NF > 1 && !(plain != "" && ($1 ~ /-/ || (" " $5 " ") ~ / desktop /)) { print $1 }' \
    "$wayland_dir/variants"
}

# variant_runs STARTS: "PROGRAM|START|END|MESSAGE" for each program from
# each start whose lock bits are among STARTS ("all": every one the cases
# have), START and END as the lights show them ("on off off": Caps, Num,
# Scroll); the cases are those of the table $command_cases.
variant_runs() {
  awk -F' *[|] *' -v starts=" $1 " '
    function lights(hex,    byte) {
      byte = index("0123456789abcdef", substr(hex, 1, 1)) * 16 - 16 + index("0123456789abcdef", substr(hex, 2, 1)) - 1
      return (int(byte / 64) % 2 ? "on" : "off") " " (int(byte / 32) % 2 ? "on" : "off") " " (int(byte / 16) % 2 ? "on" : "off")
    }
    /^#/ || $5 != "" { next }
    # Only the locks: held keys and Insert cannot be set from outside.
    $2 !~ /^[0-7]0$/ { next }
    starts == " all " || index(starts, " " $2 " ") { print $1 "|" lights($2) "|" lights($3) "|" $4 }
  ' "$command_cases"
}
