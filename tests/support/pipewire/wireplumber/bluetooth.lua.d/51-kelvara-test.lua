-- Nor the machine's Bluetooth headsets.
bluez_monitor.enabled = false
