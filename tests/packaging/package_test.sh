#!/usr/bin/env bash
# The Debian package made by cpack from the build under test: every file it installs,
# nothing else, its control fields, the conffile, the unit naming the installed
# exporter, manual pages made from the programs, and no test hook in a program.
# The folders come from the build's configuration (KERROVA_* in the environment).
set -uo pipefail
export LC_ALL=C
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! cpack -G DEB -B "$work" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    exit 1
fi
deb="$work/kerrova_${KERROVA_VERSION}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { ls "$work"; echo "FAIL: no $deb"; exit 1; }

# The files, as the package lists them (folders left out).
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print substr($6, 2) }' | sort >"$work/files"
expected=(
    "$KERROVA_BINDIR/kerrova"
    "$KERROVA_BINDIR/kerrova-cli"
    "$KERROVA_BINDIR/kerrova-exporter"
    "$KERROVA_BINDIR/kerrova-probe-sim"
    "$KERROVA_DATADIR/kerrova/help.html"
    "$KERROVA_DATADIR/kerrova/helpDriver.html"
    "$KERROVA_DATADIR/kerrova/prometheus/kerrova-rules.yml"
    "$KERROVA_DATADIR/kerrova/prometheus/prometheus.yml"
    "$KERROVA_DATADIR/kerrova/prometheus/prometheus-several-exporters.yml"
    "$KERROVA_DATADIR/kerrova/prometheus/kerrova-probes.yml"
    "$KERROVA_MANDIR/man1/kerrova.1.gz"
    "$KERROVA_MANDIR/man1/kerrova-cli.1.gz"
    "$KERROVA_MANDIR/man1/kerrova-exporter.1.gz"
    "$KERROVA_MANDIR/man1/kerrova-probe-sim.1.gz"
    "$KERROVA_DATADIR/applications/org.kerrova.Kerrova.desktop"
    "$KERROVA_DATADIR/metainfo/org.kerrova.Kerrova.metainfo.xml"
    "$KERROVA_DATADIR/icons/hicolor/256x256/apps/org.kerrova.Kerrova.png"
    "$KERROVA_DATADIR/bash-completion/completions/kerrova-cli"
    "$KERROVA_DATADIR/bash-completion/completions/kerrova-exporter"
    "$KERROVA_DATADIR/doc/kerrova/copyright"
    "$KERROVA_DATADIR/doc/kerrova/changelog.gz"
    "$KERROVA_UDEVDIR/60-kerrova.rules"
    "$KERROVA_PREFIX/lib/systemd/system/kerrova-exporter.service"
    "$KERROVA_SYSCONFDIR/kerrova/Connect.txt"
    "$KERROVA_SYSCONFDIR/kerrova/web-config.yml"
)
printf '%s\n' "${expected[@]}" | sort >"$work/expected"
diff -u "$work/expected" "$work/files" || fail "the package's files (- expected, + found)"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kerrova ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$KERROVA_VERSION" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Section)" ] || fail "no Section"
[ "$(field Description | wc -l)" -gt 1 ] || fail "Description without a long text"
depends=$(field Depends)
# From the binaries (shlibdeps), and what they load at run time.
for package in libc6 libqt6widgets6 libqt6charts6 libudev1 libhidapi-hidraw0 qt6-qpa-plugins; do
    [[ ", $depends," == *", $package "* || ", $depends," == *", $package,"* ]] ||
        fail "Depends lacks $package: $depends"
done
dpkg-deb -I "$deb" conffiles >"$work/conffiles" 2>/dev/null
[ "$(cat "$work/conffiles")" = "$KERROVA_SYSCONFDIR/kerrova/Connect.txt
$KERROVA_SYSCONFDIR/kerrova/web-config.yml" ] || fail "conffiles: $(cat "$work/conffiles")"
# Installing enables nothing: no maintainer scripts.
for script in preinst postinst prerm postrm; do
    dpkg-deb -I "$deb" "$script" >/dev/null 2>&1 && fail "a $script script"
done

mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"
unit="$work/root$KERROVA_PREFIX/lib/systemd/system/kerrova-exporter.service"
# The web configuration passed when it is there.
web="$KERROVA_SYSCONFDIR/kerrova/web-config.yml"
grep -qx "ExecStart=/bin/sh -c 'if \[ -e $web \]; then set -- --web.config.file $web; fi; exec $KERROVA_BINDIR/kerrova-exporter .*--device-list $KERROVA_SYSCONFDIR/kerrova/Connect.txt \"\\\$\\\$@\"' kerrova-exporter" \
    "$unit" || fail "ExecStart: $(grep ExecStart "$unit")"
# As installed, the example changes nothing: promtool takes it and it asks for nothing.
if command -v promtool >/dev/null; then
    promtool check web-config "$work/root$web" >"$work/promtool" 2>&1 ||
        { cat "$work/promtool"; fail "promtool check web-config $web"; }
fi
grep -qv '^#' "$work/root$web" && [ -n "$(grep -v '^#' "$work/root$web" | tr -d '[:space:]')" ] &&
    fail "$web sets something as installed"
grep -qx "LimitNOFILE=[0-9]*" "$unit" || fail "the unit sets no LimitNOFILE"
# The installed Prometheus files as Prometheus reads them: each configuration finds
# the rules beside it.
prometheus_dir="$work/root$KERROVA_DATADIR/kerrova/prometheus"
if command -v promtool >/dev/null; then
    for config in prometheus.yml prometheus-several-exporters.yml; do
        promtool check config "$prometheus_dir/$config" >"$work/promtool" 2>&1 ||
            { cat "$work/promtool"; fail "promtool check config $config"; }
    done
fi
grep -q "^      - alert: KerrovaAlarmEvent" "$prometheus_dir/kerrova-rules.yml" ||
    fail "the installed rules have no KerrovaAlarmEvent"
grep -q "$KERROVA_VERSION" "$work/root$KERROVA_DATADIR/metainfo/org.kerrova.Kerrova.metainfo.xml" ||
    fail "the metainfo names no release $KERROVA_VERSION"
zcat "$work/root$KERROVA_DATADIR/doc/kerrova/changelog.gz" | head -1 |
    grep -qF "kerrova ($KERROVA_VERSION)" || fail "the changelog's last entry is not $KERROVA_VERSION"

# Each manual page is the program's --help (every option it names) with the
# hand-written sections.
for program in kerrova kerrova-cli kerrova-exporter kerrova-probe-sim; do
    version=$("$work/root$KERROVA_BINDIR/$program" --version)
    [ "$version" = "$program $KERROVA_VERSION" ] || fail "$program --version: $version"
    page=$(zcat "$work/root$KERROVA_MANDIR/man1/$program.1.gz")
    for option in $("$work/root$KERROVA_BINDIR/$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
        grep -qF -- "${option//-/\\-}" <<<"$page" || fail "$program.1 lacks $option"
    done
    for section in NAME "EXIT STATUS" FILES; do
        grep -q "^\.SH \"*$section" <<<"$page" || fail "$program.1 has no $section"
    done
    grep -qF "$KERROVA_VERSION" <<<"$page" || fail "$program.1 names no version"
done
zcat "$work/root$KERROVA_MANDIR/man1/kerrova-cli.1.gz" | grep -q '^\.SH "DEVICE FORMS"' ||
    fail "kerrova-cli.1 has no DEVICE FORMS"

# The desktop entry and the metainfo as the desktop's tools read them.
out=$(desktop-file-validate "$work/root$KERROVA_DATADIR/applications/org.kerrova.Kerrova.desktop" 2>&1)
[ -z "$out" ] || fail "desktop-file-validate: $out"
appstreamcli validate --no-net "$work/root$KERROVA_DATADIR/metainfo/org.kerrova.Kerrova.metainfo.xml" \
    >"$work/appstream" 2>&1 || { cat "$work/appstream"; fail "appstreamcli validate"; }

# The bash completion of kerrova-cli, run on the packaged client: its commands and
# each command's options from --help, the device forms and the probes of ./Connect.txt.
mkdir -p "$work/listed"
printf '# a comment\n192.168.1.50 2300 (00000000)\n10.0.0.7 2301 (00012345)\nUSB (00000000)\n' \
    >"$work/listed/Connect.txt"
completions=$(cd "$work/listed" && PATH="$work/root$KERROVA_BINDIR:$PATH" bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    offer() {
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
        COMPREPLY=(); _kerrova_cli
        printf "%s|" "$*"; printf " %s" "${COMPREPLY[@]}" | tr " " "\n" | sort | tr "\n" " "; echo
    }
    offer kerrova-cli ""
    offer kerrova-cli --
    offer kerrova-cli calibrate 127.0.0.1 --
    offer kerrova-cli info ""
    offer kerrova-cli --celsius reading 10.0.0.
    offer kerrova-cli summary ""
    offer kerrova-cli info serial:/dev/pt' completion "$work/root$KERROVA_DATADIR/bash-completion/completions/kerrova-cli")
expect_completion() {
    grep -qxF -- "$1" <<<"$completions" || fail "completion of \"${1%%|*}\": expected \"${1#*|}\", got
$completions"
}
commands=$("$work/root$KERROVA_BINDIR/kerrova-cli" --help |
    awk '/^Commands:/ { on = 1; next } on && /^$/ { exit } on && /^  [a-z]/ { print $1 }' | sort -u | tr '\n' ' ')
[[ $commands == *"calibrate "* && $commands == *"summary "* ]] || fail "commands in --help: $commands"
expect_completion "kerrova-cli | $commands"
expect_completion "kerrova-cli --| --celsius --help --version "
expect_completion "kerrova-cli calibrate 127.0.0.1 --| --external --internal --keep-log --no-set-time --serial --voltage-adder --volts --yes "
expect_completion "kerrova-cli info | 10.0.0.7:2301 192.168.1.50 serial: usb "
expect_completion "kerrova-cli --celsius reading 10.0.0.| 10.0.0.7:2301 "
expect_completion "kerrova-cli summary | "
# A serial port by its path (after "serial:", which bash keeps as a word of its own).
expect_completion "kerrova-cli info serial:/dev/pt| /dev/ptmx /dev/pts "

# The exporter's: its options from --help, files after --web.config.file.
exporter_completions=$(cd "$work/listed" && PATH="$work/root$KERROVA_BINDIR:$PATH" bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    COMP_WORDS=(kerrova-exporter --web.); COMP_CWORD=1; COMP_LINE="kerrova-exporter --web."
    COMP_POINT=${#COMP_LINE}; COMPREPLY=(); _kerrova_exporter; echo "${COMPREPLY[*]}"
    COMP_WORDS=(kerrova-exporter --target ""); COMP_CWORD=2; COMP_LINE="kerrova-exporter --target "
    COMP_POINT=${#COMP_LINE}; COMPREPLY=(); _kerrova_exporter
    echo "${COMPREPLY[*]}"' completion "$work/root$KERROVA_DATADIR/bash-completion/completions/kerrova-exporter")
[ "$exporter_completions" = "--web.config.file --web.listen-address --web.max-requests --web.telemetry-path
usb serial: 192.168.1.50 10.0.0.7:2301" ] || fail "kerrova-exporter's completion: $exporter_completions"

# A test hook (KERROVA_TEST_...) has no place in what users run; KERROVA_TEST=1 alone
# is what watch --test hands the program it tries.
for program in "$work/root$KERROVA_BINDIR"/*; do
    grep -aq KERROVA_TEST_ "$program" && fail "$(basename "$program") holds a test hook"
done

[ "$failures" -eq 0 ] && echo "package: $deb checked"
exit "$((failures > 0))"
