# Prints, one a line, what zsh's completion offers at the end of the command line $1, with the
# completion functions of the folder $2 ahead of the system's. zsh completes only in its line
# editor, so an interactive zsh is run on a pseudo-terminal and sent the line and a Tab; each
# candidate the completion adds is printed between markers that the echoed input cannot hold.
zmodload zsh/zpty
zpty shell zsh -f -i
zpty -w shell "PROMPT=; fpath=($2 \$fpath); autoload -U compinit; compinit -u -D"
zpty -w shell 'compadd() {
    if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
    local -a hits; builtin compadd -A hits "$@"
    (( $#hits )) && print -rl -- "<"hit">"${^hits}
    builtin compadd "$@"
}'
zpty -w shell 'finished() { print -r -- "<"done">"; }; comppostfuncs=(finished)'
zpty -w shell 'zstyle ":completion:*" completer _complete; zstyle ":completion:*" menu no'
zpty -n -w shell "$1"$'\t'
local line
while zpty -r shell line; do
    [[ $line == *"<done>"* ]] && break
    [[ $line == *"<hit>"* ]] && print -r -- "${${line##*<hit>}%%$'\r'*}"
done
zpty -d shell
