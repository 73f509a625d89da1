# bash completion for tuvo(1)                               -*- shell-script -*-
#
# tuvo <Tab> offers cluster, tuvo cluster <Tab> the cluster commands, a word
# that begins with - the flags of the command before it, and reload's
# --server the directories in $TUVO_BASE/servers/.

_tuvo_cluster_commands='init migrate prepare register reload reset restart start status stop sync'

# The flags of a command path ("", "cluster" or "cluster <command>").
_tuvo_flags()
{
    case $1 in
        '') echo '--help --version -h -v' ;;
        'cluster sync') echo '--delete --help -d -h' ;;
        'cluster reload') echo '--auto --help --profile --server -a -h -p -s' ;;
        *) echo '--help -h' ;;
    esac
}

_tuvo()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=''
    [ "$COMP_CWORD" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # The command path so far: the words before the cursor that are neither
    # flags nor the values of reload's --profile and --server.
    local path='' word i positional=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            -*) continue ;;
        esac
        case ${COMP_WORDS[i - 1]} in
            -p | --profile | -s | --server)
                [ "$path" = 'cluster reload' ] && continue ;;
        esac
        positional=$((positional + 1))
        [ "$positional" -le 2 ] && path=${path:+$path }$word
    done

    if [ "$path" = 'cluster reload' ]; then
        case $prev in
            -p | --profile)
                return 0 ;;
            -s | --server)
                if [ -n "${TUVO_BASE-}" ] && [ -d "$TUVO_BASE/servers" ]; then
                    local dir name
                    for dir in "$TUVO_BASE"/servers/*/; do
                        [ -d "$dir" ] || continue
                        name=${dir%/}
                        name=${name##*/}
                        [[ $name == "$cur"* ]] && COMPREPLY+=("$name")
                    done
                fi
                return 0 ;;
        esac
    fi

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_tuvo_flags "$path")" -- "$cur")
        return 0
    fi
    case $positional in
        0) mapfile -t COMPREPLY < <(compgen -W 'cluster' -- "$cur") ;;
        1) [ "$path" = cluster ] && mapfile -t COMPREPLY < <(compgen -W "$_tuvo_cluster_commands" -- "$cur") ;;
    esac
    return 0
}

complete -F _tuvo tuvo
