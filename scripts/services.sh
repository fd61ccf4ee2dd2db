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

start_pulseaudio() {
    local tool
    for tool in pulseaudio pactl paplay timeout; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            KELVARA_TEST_PULSE_ERROR="$tool is not installed"
            return 1
        fi
    done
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
    pulse_ctl load-module module-null-sink sink_name=kelvara_test_system rate=48000 \
        sink_properties=device.description=Kelvara-Test-System >/dev/null || return 1
    pulse_ctl load-module module-null-sink sink_name=kelvara_test_mic_sink rate=48000 \
        sink_properties=device.description=Kelvara-Test-Mic-Sink >/dev/null || return 1
    pulse_ctl load-module module-remap-source source_name=kelvara_test_mic \
        master=kelvara_test_mic_sink.monitor source_properties=device.description=Kelvara-Test-Mic \
        >/dev/null || return 1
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
    return 0
}

stop_test_services() {
    stop_pulseaudio
}
