#!/bin/sh
# Stand-in for the installers on the demonstration CD: it only shows that the
# setup wizard started it, on its output and as a line in
# installers-started.log in the current folder.
what="${1:-desconhecido}"
line="$(date '+%Y-%m-%d %H:%M:%S') instalador de demonstração iniciado: $what"
echo "$line"
echo "$line" >> installers-started.log
