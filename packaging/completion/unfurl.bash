# bash completion for unfurl: options, settings and their values, the
# services after --service, and the files Unfurl opens (by the extensions of
# its archive types, in any case; folders too, to get there). The services
# and extensions are written in when Unfurl is built, so completing never
# runs unfurl.

_unfurl_services='@UNFURL_SERVICES@'
_unfurl_extension_patterns='@UNFURL_EXTENSION_PATTERNS@'
_unfurl_settings='@UNFURL_SETTINGS@'
_unfurl_boolean_settings=' @UNFURL_BOOLEAN_SETTINGS@ '

_unfurl() {
    local cur prev
    COMPREPLY=()
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}

    case $prev in
        --service)
            mapfile -t COMPREPLY < <(compgen -W "$_unfurl_services" -- "$cur")
            return 0 ;;
        --on-quit)
            mapfile -t COMPREPLY < <(compgen -W "keep delete" -- "$cur")
            return 0 ;;
        --jobs)
            mapfile -t COMPREPLY < <(compgen -W "0 1 2 4 8" -- "$cur")
            return 0 ;;
        --save-as|--password-file)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return 0 ;;
        -TempFilesDirectory)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return 0 ;;
    esac

    if [[ $_unfurl_boolean_settings == *" $prev "* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "YES NO" -- "$cur")
        return 0
    fi

    local word service=""
    for word in "${COMP_WORDS[@]}"; do
        # Making an archive (--service, --compress) takes any file.
        case $word in --service | --compress) service=yes ;; esac
    done

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "--terminal --here --on-quit --print0 --no-wait --jobs --service --save-as --compress --password-file --allow-visible-password --info
            --install-desktop-integration --set-default-handler --uninstall-desktop-integration
            --help --version $_unfurl_settings" -- "$cur")
        return 0
    fi

    compopt -o filenames 2>/dev/null
    if [ -n "$service" ]; then
        # Anything can go into an archive.
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return 0
    fi
    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
    local files
    mapfile -t files < <(shopt -s extglob; compgen -f -X "!*.@($_unfurl_extension_patterns)" -- "$cur")
    COMPREPLY+=("${files[@]}")
    return 0
}
complete -F _unfurl unfurl
