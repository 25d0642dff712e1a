# SPDX-License-Identifier: GPL-3.0-or-later
# bash completion for kaleidoweaver-cli: its options, the values of those that take a word from a list, folders
# after --output-dir, and file names elsewhere. Installed as share/bash-completion/completions/kaleidoweaver-cli.

_kaleidoweaver_cli()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=""
    if [ "$COMP_CWORD" -gt 0 ]; then
        prev=${COMP_WORDS[COMP_CWORD - 1]}
    fi
    local word
    for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        if [ "$word" = "--" ]; then
            COMPREPLY=($(compgen -f -- "$cur"))
            return
        fi
    done
    case $prev in
    --direction)
        COMPREPLY=($(compgen -W 'left right top bottom' -- "$cur"))
        return
        ;;
    --turn)
        COMPREPLY=($(compgen -W 'none right left 180' -- "$cur"))
        return
        ;;
    --profile)
        COMPREPLY=($(compgen -W 'keep srgb' -- "$cur"))
        return
        ;;
    --format)
        COMPREPLY=($(compgen -W 'jpeg png bmp' -- "$cur"))
        return
        ;;
    --output-dir)
        COMPREPLY=($(compgen -d -- "$cur"))
        return
        ;;
    --axis | --angle | --background | --quality | --jobs)
        # A number or a colour: nothing to offer.
        COMPREPLY=()
        return
        ;;
    esac
    case $cur in
    -*)
        COMPREPLY=($(compgen -W '-h --help --version --list-plugins --direction --axis --angle --background
            --turn --quality --profile --format --output-dir --jobs --' -- "$cur"))
        ;;
    *)
        COMPREPLY=($(compgen -f -- "$cur"))
        ;;
    esac
}
complete -o filenames -o bashdefault -F _kaleidoweaver_cli kaleidoweaver-cli
