#!/bin/sh
# Builds the consumer with the compiler flags that pkg-config gives for kiv:
#   PKG_CONFIG_PATH=<kiv's libdir>/pkgconfig build.sh OUTPUT
set -eu
here=$(dirname "$0")
${CXX:-c++} -std=c++17 "$here/../consumer.cpp" "$here/../check.cpp" $(pkg-config --cflags --libs kiv) -o "$1"
