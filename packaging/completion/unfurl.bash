# bash completion for unfurl: options, the installed services after
# --service, and the files Unfurl opens (by the extensions of its installed
# archive types; folders too, to get there).

_unfurl_services() {
    # The running configuration names its services when asked for one that
    # does not exist.
    command unfurl --terminal --service ' ' -- /dev/null 2>&1 >/dev/null |
        sed -n 's/.*the services are: //p' | tr -d ',' | tr ' ' '\n'
}

_unfurl_extensions() {
    command unfurl --terminal --info 2>/dev/null | awk 'NR > 1 && $1 ~ /^\./ { print substr($1, 2) }'
}

_unfurl() {
    local cur prev
    COMPREPLY=()
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}

    case $prev in
        --service)
            mapfile -t COMPREPLY < <(compgen -W "$(_unfurl_services)" -- "$cur")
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
        -Debug|-RunTask|-DeleteTempFilesOnQuit|-RhapsodyDirHack)
            mapfile -t COMPREPLY < <(compgen -W "YES NO" -- "$cur")
            return 0 ;;
        -TempFilesDirectory)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return 0 ;;
    esac

    local word service=""
    for word in "${COMP_WORDS[@]}"; do
        [ "$word" = --service ] && service=yes
    done

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "--terminal --here --on-quit --print0 --no-wait --jobs --service --save-as --password-file --info
            --install-desktop-integration --set-default-handler --uninstall-desktop-integration
            --help --version -Debug -RunTask -DeleteTempFilesOnQuit -TempFilesDirectory
            -DefaultShell -DefaultShellArgs -RhapsodyDirHack -RhapsodyDirViewName -UnpackNextToArchive -Jobs" -- "$cur")
        return 0
    fi

    compopt -o filenames 2>/dev/null
    if [ -n "$service" ]; then
        # Anything can go into an archive.
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return 0
    fi
    local extensions pattern
    extensions=$(_unfurl_extensions | sed 's/[][?*+@!()|\\]/\\&/g' | paste -sd '|')
    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
    if [ -n "$extensions" ]; then
        pattern="!*.@($extensions)"
        local files
        mapfile -t files < <(shopt -s extglob; compgen -f -X "$pattern" -- "$cur")
        COMPREPLY+=("${files[@]}")
    fi
    return 0
}
complete -F _unfurl unfurl
