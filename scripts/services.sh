#!/usr/bin/env bash
# Services that tests need on a machine that has none running: started before ctest, stopped after.
# Sourced by scripts/test, which calls start_test_services and traps stop_test_services on exit.

# A private PulseAudio server for the tests labelled live_audio. It runs in a fresh runtime folder,
# so it never meets the user's own sound server, and holds two null sinks: one whose monitor is the
# default source (the "microphone" the tests play into) and one that is the default sink (the
# "system audio"). Without it the live tests skip outside CI and fail in CI.
KELVARA_PULSE_DIR=""
KELVARA_PULSE_PID=""

pulse_log() { echo "services: $*" >&2; }

# pactl against the private server only, with a bound so that a wedged server cannot hang the run.
pulse_ctl() {
    timeout 5 env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS PULSE_SERVER="unix:$KELVARA_PULSE_DIR/pulse/native" \
        PULSE_CLIENTCONFIG="$KELVARA_PULSE_DIR/client.conf" pactl "$@"
}

# Prints "<tool> is not installed" for the first of the tools named that is missing, and fails when
# none is.
missing_tool() {
    local tool
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "$tool is not installed"
            return 0
        fi
    done
    return 1
}

# The tests' devices, through the pactl wrapper named: the system audio's sink, and a microphone
# that is the monitor of a sink of its own, remapped so that it is a source and no monitor.
make_test_devices() {
    local ctl="$1"
    "$ctl" load-module module-null-sink sink_name=kelvara_test_system rate=48000 \
        sink_properties=device.description=Kelvara-Test-System >/dev/null || return 1
    "$ctl" load-module module-null-sink sink_name=kelvara_test_mic_sink rate=48000 \
        sink_properties=device.description=Kelvara-Test-Mic-Sink >/dev/null || return 1
    "$ctl" load-module module-remap-source source_name=kelvara_test_mic \
        master=kelvara_test_mic_sink.monitor source_properties=device.description=Kelvara-Test-Mic \
        >/dev/null || return 1
}

start_pulseaudio() {
    local missing
    missing="$(missing_tool pulseaudio pactl paplay timeout)" && { KELVARA_TEST_PULSE_ERROR="$missing"; return 1; }
    # Unix socket paths are limited to 107 bytes, so the folder stays short whatever TMPDIR is.
    KELVARA_PULSE_DIR="$(mktemp -d /tmp/kelvara-pulse-XXXXXX)" || return 1
    chmod 0700 "$KELVARA_PULSE_DIR"
    mkdir -p "$KELVARA_PULSE_DIR/home"
    # Clients of the tests never start a server of their own when this one is gone.
    printf 'autospawn = no\ndefault-server = unix:%s/pulse/native\n' "$KELVARA_PULSE_DIR" \
        >"$KELVARA_PULSE_DIR/client.conf"

    # -n skips the system's default.pa (hardware detection, stream restore, role corking); only the
    # native protocol is loaded, the rest comes through pactl below. As root PulseAudio only warns
    # that it should run per user; system mode would not serve these clients. No display and no
    # session bus: it must not try to launch one.
    if ! env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u PULSE_SERVER \
        XDG_RUNTIME_DIR="$KELVARA_PULSE_DIR" HOME="$KELVARA_PULSE_DIR/home" \
        PULSE_CLIENTCONFIG="$KELVARA_PULSE_DIR/client.conf" \
        timeout 20 pulseaudio --daemonize=yes --exit-idle-time=-1 --system=false -n \
        --load="module-native-protocol-unix auth-anonymous=1" \
        --log-target="file:$KELVARA_PULSE_DIR/pulseaudio.log" </dev/null >/dev/null 2>&1; then
        KELVARA_TEST_PULSE_ERROR="pulseaudio did not start: $(tail -n 3 "$KELVARA_PULSE_DIR/pulseaudio.log" 2>/dev/null | tr '\n' ' ')"
        return 1
    fi
    KELVARA_PULSE_PID="$(cat "$KELVARA_PULSE_DIR/pulse/pid" 2>/dev/null || true)"

    local tries=0
    until pulse_ctl info >/dev/null 2>&1; do
        tries=$((tries + 1))
        if [ "$tries" -ge 100 ]; then
            KELVARA_TEST_PULSE_ERROR="pulseaudio started but did not answer within 10 s"
            return 1
        fi
        sleep 0.1
    done

    # An idle monitor source is suspended and then delivers only part of real time. -n normally
    # keeps the module out; unloading it again keeps that true whatever the configuration says.
    pulse_ctl unload-module module-suspend-on-idle >/dev/null 2>&1 || true
    make_test_devices pulse_ctl || return 1
    pulse_ctl set-default-sink kelvara_test_system || return 1
    pulse_ctl set-default-source kelvara_test_mic || return 1
    return 0
}

stop_pulseaudio() {
    [ -n "$KELVARA_PULSE_DIR" ] || return 0
    if [ -n "$KELVARA_PULSE_PID" ]; then
        env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$KELVARA_PULSE_DIR" \
            HOME="$KELVARA_PULSE_DIR/home" timeout 5 pulseaudio --kill >/dev/null 2>&1 || true
        local tries=0
        # A reaped or zombie daemon has stopped; anything else gets 5 s before it is killed.
        while [ -e "/proc/$KELVARA_PULSE_PID" ] && ! grep -q '^[^)]*) Z' "/proc/$KELVARA_PULSE_PID/stat" 2>/dev/null; do
            tries=$((tries + 1))
            if [ "$tries" -ge 50 ]; then
                kill -KILL "$KELVARA_PULSE_PID" 2>/dev/null || true
                break
            fi
            sleep 0.1
        done
    fi
    rm -rf "$KELVARA_PULSE_DIR"
    KELVARA_PULSE_DIR=""
    KELVARA_PULSE_PID=""
}

# A private PipeWire beside it, with WirePlumber as its session manager and pipewire-pulse serving
# the same protocol, holding the same devices: the live tests run on both servers. Its runtime and
# state folders are fresh at each start, so no choice WirePlumber saved in one run reaches the next.
# No systemd: the daemons run as children of this shell, with a private session bus because
# WirePlumber will not run without one, and a configuration that keeps them off the machine's own
# sound cards.
KELVARA_PIPEWIRE_DIR=""
KELVARA_PIPEWIRE_PIDS=""
KELVARA_SERVICES_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Runs a command ("exec command": in place of the shell) in the private PipeWire's environment.
pipewire_env() {
    local run=(env)
    if [ "$1" = exec ]; then
        run=(exec env)
        shift
    fi
    "${run[@]}" -u DISPLAY -u WAYLAND_DISPLAY -u PIPEWIRE_REMOTE -u PULSE_CLIENTCONFIG \
        DBUS_SESSION_BUS_ADDRESS="unix:path=$KELVARA_PIPEWIRE_DIR/bus" \
        XDG_RUNTIME_DIR="$KELVARA_PIPEWIRE_DIR" PIPEWIRE_RUNTIME_DIR="$KELVARA_PIPEWIRE_DIR" \
        XDG_STATE_HOME="$KELVARA_PIPEWIRE_DIR/state" \
        HOME="$KELVARA_PIPEWIRE_DIR/home" PULSE_SERVER="unix:$KELVARA_PIPEWIRE_DIR/pulse/native" "$@"
}
pipewire_ctl() { pipewire_env timeout 5 pactl "$@"; }

# Starts one daemon of the stack in the background and keeps its pid for the stop.
pipewire_spawn() {
    local name="$1"
    shift
    # exec: the pid kept is the daemon's own, not a subshell's.
    (pipewire_env exec "$@") </dev/null >>"$KELVARA_PIPEWIRE_DIR/$name.log" 2>&1 &
    KELVARA_PIPEWIRE_PIDS="$! $KELVARA_PIPEWIRE_PIDS"
}

# Sets a default device until the server reports it: WirePlumber takes the choice only once it runs.
pipewire_default() {
    local kind="$1" name="$2" tries=0
    until [ "$(pipewire_ctl get-default-"$kind" 2>/dev/null)" = "$name" ]; do
        tries=$((tries + 1))
        if [ "$tries" -ge 100 ]; then
            KELVARA_TEST_PIPEWIRE_ERROR="WirePlumber did not make $name the default $kind within 10 s: $(tail -n 3 "$KELVARA_PIPEWIRE_DIR/wireplumber.log" 2>/dev/null | tr '\n' ' ')"
            return 1
        fi
        pipewire_ctl set-default-"$kind" "$name" >/dev/null 2>&1 || true
        sleep 0.1
    done
}

start_pipewire() {
    local missing
    missing="$(missing_tool pipewire pipewire-pulse wireplumber dbus-daemon pactl timeout)" &&
        { KELVARA_TEST_PIPEWIRE_ERROR="$missing"; return 1; }
    # Short for the 107-byte limit of socket paths, as the PulseAudio folder.
    KELVARA_PIPEWIRE_DIR="$(mktemp -d /tmp/kelvara-pw-XXXXXX)" || return 1
    chmod 0700 "$KELVARA_PIPEWIRE_DIR"
    mkdir -p "$KELVARA_PIPEWIRE_DIR/home" "$KELVARA_PIPEWIRE_DIR/state"
    local bus_pid
    if ! bus_pid="$(dbus-daemon --session --address="unix:path=$KELVARA_PIPEWIRE_DIR/bus" --fork --print-pid 2>/dev/null)"; then
        KELVARA_TEST_PIPEWIRE_ERROR="the session bus for WirePlumber did not start"
        return 1
    fi
    KELVARA_PIPEWIRE_PIDS="$bus_pid"
    pipewire_spawn pipewire pipewire
    local tries=0
    until [ -S "$KELVARA_PIPEWIRE_DIR/pipewire-0" ]; do
        tries=$((tries + 1))
        if [ "$tries" -ge 100 ]; then
            KELVARA_TEST_PIPEWIRE_ERROR="pipewire did not open its socket within 10 s: $(tail -n 3 "$KELVARA_PIPEWIRE_DIR/pipewire.log" 2>/dev/null | tr '\n' ' ')"
            return 1
        fi
        sleep 0.1
    done
    # Only WirePlumber reads this folder: a client there would write its cookie into the sources.
    pipewire_spawn wireplumber env XDG_CONFIG_HOME="$KELVARA_SERVICES_ROOT/tests/support/pipewire" wireplumber
    pipewire_spawn pipewire-pulse pipewire-pulse
    tries=0
    until pipewire_ctl info >/dev/null 2>&1; do
        tries=$((tries + 1))
        if [ "$tries" -ge 100 ]; then
            KELVARA_TEST_PIPEWIRE_ERROR="pipewire-pulse did not answer within 10 s: $(tail -n 3 "$KELVARA_PIPEWIRE_DIR/pipewire-pulse.log" 2>/dev/null | tr '\n' ' ')"
            return 1
        fi
        sleep 0.1
    done
    make_test_devices pipewire_ctl || return 1
    pipewire_default sink kelvara_test_system || return 1
    pipewire_default source kelvara_test_mic || return 1
    return 0
}

stop_pipewire() {
    [ -n "$KELVARA_PIPEWIRE_DIR" ] || return 0
    local pid tries
    # The pulse server first, the session manager next, then the graph they are clients of.
    for pid in $KELVARA_PIPEWIRE_PIDS; do
        kill -TERM "$pid" 2>/dev/null || continue
        tries=0
        while kill -0 "$pid" 2>/dev/null && ! grep -q '^[^)]*) Z' "/proc/$pid/stat" 2>/dev/null; do
            tries=$((tries + 1))
            if [ "$tries" -ge 50 ]; then
                kill -KILL "$pid" 2>/dev/null || true
                break
            fi
            sleep 0.1
        done
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$KELVARA_PIPEWIRE_DIR"
    KELVARA_PIPEWIRE_DIR=""
    KELVARA_PIPEWIRE_PIDS=""
}

start_test_services() {
    unset KELVARA_TEST_PULSE_ERROR
    if start_pulseaudio; then
        export PULSE_SERVER="unix:$KELVARA_PULSE_DIR/pulse/native"
        export PULSE_CLIENTCONFIG="$KELVARA_PULSE_DIR/client.conf"
        export KELVARA_TEST_PULSE_MIC_SINK=kelvara_test_mic_sink
        export KELVARA_TEST_PULSE_SYSTEM_SINK=kelvara_test_system
        # A machine without a login session has no runtime folder; Qt and libpulse look for one.
        [ -n "${XDG_RUNTIME_DIR:-}" ] || export XDG_RUNTIME_DIR="$KELVARA_PULSE_DIR"
        pulse_log "PulseAudio for live_audio tests at $PULSE_SERVER (pid ${KELVARA_PULSE_PID:-?})"
    else
        export KELVARA_TEST_PULSE_ERROR="${KELVARA_TEST_PULSE_ERROR:-PulseAudio set-up failed}"
        pulse_log "no PulseAudio for live_audio tests: $KELVARA_TEST_PULSE_ERROR"
        stop_pulseaudio
        # In CI a missing service fails the run instead of turning into skipped tests.
        case "${CI:-}" in
        true | 1) return 1 ;;
        esac
    fi
    unset KELVARA_TEST_PIPEWIRE_ERROR
    if start_pipewire; then
        export KELVARA_TEST_PIPEWIRE_SERVER="unix:$KELVARA_PIPEWIRE_DIR/pulse/native"
        # Native clients (pw-cat, pw-link) find the graph's socket here.
        export KELVARA_TEST_PIPEWIRE_RUNTIME_DIR="$KELVARA_PIPEWIRE_DIR"
        pulse_log "PipeWire for live_audio tests at $KELVARA_TEST_PIPEWIRE_SERVER"
    else
        export KELVARA_TEST_PIPEWIRE_ERROR="${KELVARA_TEST_PIPEWIRE_ERROR:-PipeWire set-up failed}"
        pulse_log "no PipeWire for live_audio tests: $KELVARA_TEST_PIPEWIRE_ERROR"
        stop_pipewire
        case "${CI:-}" in
        true | 1) return 1 ;;
        esac
    fi
    return 0
}

stop_test_services() {
    stop_pipewire
    stop_pulseaudio
}
