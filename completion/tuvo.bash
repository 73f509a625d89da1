# bash completion for tuvo(1)                               -*- shell-script -*-
#
# tuvo <Tab> offers cluster, tuvo cluster <Tab> the cluster commands, a word
# that begins with - the flags of the command before it, and reload's
# --server (also as --server=) the directories in $TUVO_BASE/servers/,
# quoted for the shell. After -- nothing is offered: the words there are
# neither flags nor commands.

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

# The value flag of reload (profile or server) whose value word I of
# COMP_WORDS is, or nothing. bash splits --server=east into --server, = and
# east; a bundle of switches may end in the flag (-as east).
_tuvo_reload_value_of()
{
    local i=$1 flag
    [ "$i" -ge 1 ] || return 0
    flag=${COMP_WORDS[i - 1]}
    if [ "${COMP_WORDS[i]}" != '=' ] && [ "$flag" = '=' ] && [ "$i" -ge 2 ]; then
        flag=${COMP_WORDS[i - 2]}
    fi
    case $flag in
        --profile | -p | -[ah]p) echo profile ;;
        --server | -s | -[ah]s) echo server ;;
    esac
}

# The text of a word as typed, without its quotes and backslashes (an
# opening quote may be left open).
_tuvo_unquoted()
{
    local word=$1 plain='' quote='' c i
    for ((i = 0; i < ${#word}; i++)); do
        c=${word:i:1}
        if [ "$quote" = "'" ]; then
            if [ "$c" = "'" ]; then quote=''; else plain+=$c; fi
        elif [ "$c" = "\\" ] && { [ -z "$quote" ] || [[ ${word:i+1:1} == [\"\$\`\\] ]]; }; then
            i=$((i + 1))
            plain+=${word:i:1}
        elif [ "$c" = '"' ]; then
            if [ -z "$quote" ]; then quote='"'; else quote=''; fi
        elif [ "$c" = "'" ] && [ -z "$quote" ]; then
            quote="'"
        else
            plain+=$c
        fi
    done
    printf '%s' "$plain"
}

# Adds to COMPREPLY each name that begins with the word typed so far,
# quoted as the shell reads it: readline puts a reply after an opening
# quote and closes the quote itself, and puts any other reply in place of
# the word.
_tuvo_reply_names()
{
    local typed=$1 prefix name quoted
    shift
    prefix=$(_tuvo_unquoted "$typed")
    for name in "$@"; do
        [[ $name == "$prefix"* ]] || continue
        case $typed in
            \'*) quoted=${name//\'/\'\\\'\'} ;;
            \"*)
                quoted=${name//\\/\\\\}
                quoted=${quoted//\"/\\\"}
                quoted=${quoted//\$/\\\$}
                quoted=${quoted//\`/\\\`}
                ;;
            *) printf -v quoted '%q' "$name" ;;
        esac
        COMPREPLY+=("$quoted")
    done
}

# The server directories of $TUVO_BASE, by name.
_tuvo_servers()
{
    [ -n "${TUVO_BASE-}" ] && [ -d "$TUVO_BASE/servers" ] || return 0
    local dir name
    for dir in "$TUVO_BASE"/servers/*/; do
        [ -d "$dir" ] || continue
        name=${dir%/}
        printf '%s\0' "${name##*/}"
    done
}

_tuvo()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=''
    [ "$COMP_CWORD" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # The command path so far: the words before the cursor that are neither
    # flags, nor the values of reload's --profile and --server, nor after --.
    local path='' word i positional=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        [ "$word" = '--' ] && return 0
        case $word in
            -*) continue ;;
        esac
        # The = and value of a flag written --flag=value.
        [ "$word" = '=' ] && [[ ${COMP_WORDS[i - 1]} == -* ]] && continue
        [ "${COMP_WORDS[i - 1]}" = '=' ] && [ "$i" -ge 2 ] && [[ ${COMP_WORDS[i - 2]} == -* ]] && continue
        [ "$path" = 'cluster reload' ] && [ -n "$(_tuvo_reload_value_of "$i")" ] && continue
        positional=$((positional + 1))
        [ "$positional" -le 2 ] && path=${path:+$path }$word
    done

    if [ "$path" = 'cluster reload' ]; then
        case $(_tuvo_reload_value_of "$COMP_CWORD") in
            profile) return 0 ;;
            server)
                # Right after --server= the word is the = itself.
                [ "$cur" = '=' ] && cur=''
                local servers=()
                mapfile -d '' -t servers < <(_tuvo_servers)
                _tuvo_reply_names "$cur" "${servers[@]}"
                return 0 ;;
        esac
    fi
    # The value of a switch written --auto= is not offered.
    [ "$cur" = '=' ] && [[ $prev == -* ]] && return 0
    [ "$prev" = '=' ] && [ "$COMP_CWORD" -ge 2 ] && [[ ${COMP_WORDS[COMP_CWORD - 2]} == -* ]] && return 0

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
