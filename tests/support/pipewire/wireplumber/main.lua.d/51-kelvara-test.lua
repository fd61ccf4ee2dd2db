-- The tests' WirePlumber manages only the devices the tests make: never the machine's sound cards
-- or cameras, which the desktop's own sound server may hold.
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
