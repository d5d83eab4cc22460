# fish completion for unfurl. The services are written in when Unfurl is
# built, so completing never runs unfurl.
set -l __unfurl_services @UNFURL_SERVICES@

complete -c unfurl -l terminal -d 'Work in the terminal, without windows'
complete -c unfurl -l here -d 'Unpack next to each archive'
complete -c unfurl -l on-quit -x -a 'keep delete' -d 'What to do with unpacked files at quit'
complete -c unfurl -l print0 -d 'Print each path followed by a NUL byte'
complete -c unfurl -l no-wait -d 'Return once a running Unfurl has taken the request'
complete -c unfurl -l jobs -x -d 'Open this many archives at a time (0: one per core)'
complete -c unfurl -l service -x -a "$__unfurl_services" -d 'Make an archive of this type'
complete -c unfurl -l save-as -r -F -d 'Where to save the new archive'
complete -c unfurl -l compress -d 'Choose how to compress the files in the Compress dialog'
complete -c unfurl -l password-file -r -F -d 'Read the password from the first line of this file (- for standard input)'
complete -c unfurl -l allow-visible-password -d 'Let the password of --password-file go on the command line of a tool (unar, for RAR)'
complete -c unfurl -l info -d 'List the supported archive types'
complete -c unfurl -l install-desktop-integration -d 'Add Unfurl to the file managers of this user'
complete -c unfurl -l set-default-handler -d 'Make Unfurl the default for the types it opens'
complete -c unfurl -l uninstall-desktop-integration -d 'Remove what the installation wrote'
complete -c unfurl -l help -d 'Print the usage'
complete -c unfurl -l version -d 'Print the version'
