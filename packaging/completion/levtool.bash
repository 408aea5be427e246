# bash completion for levtool: its commands, their options, and level files (.lev, .leb, in
# either letter case) and folders where a level is named. Needs nothing of bash-completion's.

_levtool_levels() {
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -d -- "$1") $(compgen -f -X '!*.[lL][eE][vVbB]' -- "$1"))
}

_levtool() {
    local IFS=$'\n'
    local current=${COMP_WORDS[COMP_CWORD]}
    local previous=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    if ((COMP_CWORD == 1)); then
        if [[ $current == -* ]]; then
            COMPREPLY=($(compgen -W $'-h\n--help\n--version' -- "$current"))
        else
            COMPREPLY=($(compgen -W $'convert\ncheck\ninfo' -- "$current"))
        fi
        return
    fi
    case ${COMP_WORDS[1]} in
    convert)
        case $previous in
        -o | --output)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$current"))
            return
            ;;
        -d | --directory)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -d -- "$current"))
            return
            ;;
        esac
        if [[ $current == -* ]]; then
            COMPREPLY=($(compgen -W $'-f\n-v\n-i\n-o\n-d\n--force\n--verbose\n--in-place\n--output\n--directory' -- "$current"))
            return
        fi
        ;;
    info)
        if [[ $current == -* ]]; then
            COMPREPLY=($(compgen -W '--json' -- "$current"))
            return
        fi
        ;;
    check) ;;
    *) return ;;
    esac
    _levtool_levels "$current"
}

complete -F _levtool levtool
