# Bash completion for zpt, the patch builder: its commands, each command's
# options, and files or folders for their arguments. Uses bash-completion
# where it is loaded and plain bash completion otherwise.

# Files, or with `-d` folders, that start with $cur.
_zpt_files() {
    if declare -F _filedir >/dev/null; then
        _filedir "$@"
        return
    fi
    compopt -o filenames 2>/dev/null
    if [[ $1 == -d ]]; then
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
    else
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
}

_zpt() {
    local cur prev words cword split=false
    if declare -F _init_completion >/dev/null; then
        _init_completion -s || return
    else
        # Plain bash splits --option=value at the '='.
        COMPREPLY=()
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        cur=${words[cword]}
        prev=${words[cword - 1]}
        if [[ $cur == = ]]; then
            cur=
        elif [[ $prev == = ]]; then
            prev=${words[cword - 2]}
        fi
    fi

    local commands='create module pack inspect check help version'
    local command='' i
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} != -* && ${words[i]} != = ]]; then
            command=${words[i]}
            break
        fi
    done

    # Every option each command takes, as its --help lists them.
    local opts
    case $command in
        '') opts='-h --help --version' ;;
        create) opts='-h --help -o --output -f --force --password --password-file
            --key-modifier --producer --comment --old-name --new-name --block-size
            -1 -2 -3 -4 -5 -6 -7 -8 -9 --mtime --stub --target -q --quiet
            --strict --no-chain --single -v --verbose --json' ;;
        module) opts='-h --help -o --output -f --force --password --password-file
            --key-modifier --producer --comment --old-name --new-name --block-size
            -1 -2 -3 -4 -5 -6 -7 -8 -9 --mtime -q --quiet' ;;
        pack) opts='-h --help -o --output --stub --target -q --quiet -f --force' ;;
        inspect) opts='-h --help --json --password --password-file' ;;
        check) opts='-h --help --dir --json --password --password-file -q --quiet' ;;
        help) opts='-h --help' ;;
        version) opts='-h --help' ;;
        *) return ;;
    esac

    # The value of an option that takes one.
    case $prev in
        -o | --output | --password-file | --stub | --old-name | --new-name)
            [[ -n $command ]] && _zpt_files
            return
            ;;
        --dir)
            [[ -n $command ]] && _zpt_files -d
            return
            ;;
        --block-size)
            [[ -n $command ]] && mapfile -t COMPREPLY < <(compgen -W auto -- "$cur")
            return
            ;;
        --target)
            [[ -n $command ]] && mapfile -t COMPREPLY < <(compgen -W 'linux-x86-64 linux-arm64 windows' -- "$cur")
            return
            ;;
        --password | --producer | --comment | --mtime)
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$opts" -- "$cur")
        return
    fi
    case $command in
        '' | help)
            [[ -z $command || $i -eq $((cword - 1)) ]] &&
                mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
            ;;
        version) ;;
        *) _zpt_files ;;
    esac
} &&
    complete -F _zpt zpt
