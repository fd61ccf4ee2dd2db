#!/usr/bin/env bash
# Services that tests need on a machine that has none running: started before ctest, stopped after.
start_test_services() { :; }
stop_test_services() { :; }
