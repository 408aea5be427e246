# fish completion for levtool: its commands, their options, and level files (.lev, .leb, in
# either letter case) and folders where a level is named.

# The folders to go into and the levels that start with the word being completed.
function __levtool_levels
    set -l word (commandline -ct)
    __fish_complete_directories $word
    for name in $word*
        if test -f $name; and string match -qir '\.le[vb]$' -- $name
            printf '%s\tLevel\n' $name
        end
    end
end

complete -c levtool -f
complete -c levtool -n __fish_use_subcommand -a convert -d 'Convert each level into the other layout'
complete -c levtool -n __fish_use_subcommand -a check -d 'Say whether each level converts, or why not'
complete -c levtool -n __fish_use_subcommand -a info -d 'Describe each level'
complete -c levtool -n __fish_use_subcommand -s h -l help -d 'Print the help and exit'
complete -c levtool -n __fish_use_subcommand -l version -d 'Print the version and exit'

complete -c levtool -n '__fish_seen_subcommand_from convert' -s f -l force -d 'Replace an output that exists'
complete -c levtool -n '__fish_seen_subcommand_from convert' -s v -l verbose -d 'Print one line per converted file'
complete -c levtool -n '__fish_seen_subcommand_from convert' -s i -l in-place -d 'Convert each file into itself'
complete -c levtool -n '__fish_seen_subcommand_from convert' -s o -l output -r -F -d 'Write the output to OUT'
complete -c levtool -n '__fish_seen_subcommand_from convert' -s d -l directory -x -a '(__fish_complete_directories (commandline -ct))' -d 'Write the outputs into DIR'
complete -c levtool -n '__fish_seen_subcommand_from info' -l json -d 'One JSON object per file per line'
complete -c levtool -n '__fish_seen_subcommand_from convert check info' -a '(__levtool_levels)'
