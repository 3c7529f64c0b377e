# Runs kiv-frame on frames and packets and checks exit status, standard
# output (exactly) and standard error (a regular expression):
#   cmake -DEXE=path/to/kiv-frame -DWORK_DIR=dir -P kiv_frame_test.cmake
set(failures "")

# check(NAME ARGS arg... [INPUT text] EXIT status [STDOUT text] [STDERR regex])
function(check name)
    cmake_parse_arguments(PARSE_ARGV 1 CHECK "" "INPUT;EXIT;STDOUT;STDERR" "ARGS")
    set(input_file "${WORK_DIR}/${name}.in")
    file(WRITE "${input_file}" "${CHECK_INPUT}")
    execute_process(COMMAND ${EXE} ${CHECK_ARGS} INPUT_FILE "${input_file}"
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(problems "")
    if(NOT status STREQUAL CHECK_EXIT)
        string(APPEND problems "  exit status ${status}, expected ${CHECK_EXIT}\n")
    endif()
    if(DEFINED CHECK_STDOUT AND NOT out STREQUAL CHECK_STDOUT)
        string(APPEND problems "  standard output:\n${out}  expected:\n${CHECK_STDOUT}")
    endif()
    if(DEFINED CHECK_STDERR AND NOT err MATCHES "${CHECK_STDERR}")
        string(APPEND problems "  standard error:\n${err}  expected to match: ${CHECK_STDERR}\n")
    elseif(NOT DEFINED CHECK_STDERR AND NOT err STREQUAL "")
        string(APPEND problems "  unexpected standard error:\n${err}")
    endif()
    if(problems)
        set(failures "${failures}${name}:\n${problems}" PARENT_SCOPE)
    endif()
endfunction()

set(upload [=[451-/chat,7["upload",{"_placeholder":true,"num":0}]]=])

check(decode_text ARGS decode [=[42["chat",{"text":"hi"}]]=] EXIT 0
    STDOUT "frame=message type=event nsp=/ id=none [\"chat\",{\"text\":\"hi\"}]\n")

# The attachment is the bytes after the 0x04, as the sender handed them out.
check(decode_binary ARGS decode ${upload} [=[\x0489504e47]=] EXIT 0
    STDOUT "frame=message type=binary_event nsp=/chat id=7 [\"upload\",<binary 4 bytes>]\n")

check(decode_binary_without_attachment ARGS decode ${upload} EXIT 1
    STDOUT "frame=message type=binary_event nsp=/chat id=7 <none>\n"
    STDERR "^kiv-frame: frame 1: waiting for 1 attachment more\n$")

check(decode_bad_among_good
    ARGS decode [=[42["a"]]=] [=[45-["a"]]=] 2 [=[42["b"] x]=] [=[\x04zz]=] [=[\x04ff]=] 47 [=[3probe]=]
         [=[452-["c",{"_placeholder":true,"num":1}]]=] [=[42{"d":1}]=] [=[451001-[]]=] zzz [=[451-/chat]=]
    EXIT 1
    STDOUT "frame=message type=event nsp=/ id=none [\"a\"]
frame=ping type=undetermined nsp=/ id=none <none>
frame=pong type=undetermined nsp=/ id=none <none>
frame=message type=event nsp=/ id=none {\"d\":1}
frame=message type=binary_event nsp=/ id=none <none>
"
    STDERR "^kiv-frame: frame 2: the header holds a number that does not read \\(stoul\\)
kiv-frame: frame 4: the JSON text does not parse
kiv-frame: frame 5: \\\\x04 must be followed by pairs of hex digits
kiv-frame: frame 6: a binary frame, but no packet waits for attachments
kiv-frame: frame 7: the packet type is not one of 0 to 6
kiv-frame: frame 11: a number in the header is out of range \\(stoul\\)
kiv-frame: frame 12: not a packet frame: it must begin with 4, 2 or 3
kiv-frame: frame 13: attachments are announced, but the frame ends before its JSON
kiv-frame: frame 9: waiting for 2 attachments more
$")

# One frame, whatever it looks like: not the list of 1 and 2.
check(decode_bracketed ARGS decode [=[[1,2]]=] EXIT 1 STDOUT ""
    STDERR "^kiv-frame: frame 1: not a packet frame: it must begin with 4, 2 or 3\n$")

check(decode_json ARGS decode --json ${upload} [=[\x0489504e47]=] 2 EXIT 0
    STDOUT [=[{"attachments":["89504e47"],"frame":4,"id":7,"message":["upload",{"_placeholder":true,"num":0}],"nsp":"/chat","type":5}
{"attachments":[],"frame":2,"id":null,"message":null,"nsp":"/","type":16}
]=])

check(decode_standard_input ARGS decode INPUT "${upload}\r\n\n\\x0489504e47\n42[\"x\"]\n" EXIT 0
    STDOUT "frame=message type=binary_event nsp=/chat id=7 [\"upload\",<binary 4 bytes>]
frame=message type=event nsp=/ id=none [\"x\"]
")

check(encode_event ARGS encode --type event --nsp /chat --ack 7 [=[["chat","hi"]]=] EXIT 0
    STDOUT "42/chat,7[\"chat\",\"hi\"]\n")

file(WRITE "${WORK_DIR}/photo" "PNG")
check(encode_binary
    ARGS encode --type ack --ack 3 --binary ${WORK_DIR}/photo [=[[{"_placeholder":true,"num":0}, 1.5]]=] EXIT 0
    STDOUT "461-3[{\"_placeholder\":true,\"num\":0},1.5]\n\\x04504e47\n")

check(encode_others ARGS encode --type connect --nsp /admin EXIT 0 STDOUT "40/admin\n")
check(encode_ping ARGS encode --type ping EXIT 0 STDOUT "2\n")

check(encode_bad_json ARGS encode --type event [=[["chat",]]=] EXIT 1
    STDERR "^kiv-frame: the JSON message does not parse: syntax error at byte 8\n$")
check(encode_missing_file ARGS encode --type event [=[[{"_placeholder":true,"num":0}]]=] EXIT 1
    STDERR "placeholder names no --binary file")
check(encode_unnamed_file ARGS encode --type event --binary ${WORK_DIR}/photo [=[[1]]=] EXIT 1
    STDERR "^kiv-frame: a --binary file that no placeholder names\n$")
check(encode_negative_ack ARGS encode --type event --ack -5 [=[[1]]=] EXIT 105 STDERR "--ack")
check(encode_ack_on_connect ARGS encode --type connect --ack 1 EXIT 1 STDERR "--ack is for event and ack")
check(encode_unknown_type ARGS encode --type shout [=[[1]]=] EXIT 105 STDERR "--type")

check(help ARGS --help EXIT 0)
check(version ARGS --version EXIT 0 STDOUT "kiv-frame ${VERSION}\n")
check(no_command ARGS EXIT 106 STDERR "subcommand")

if(failures)
    message(FATAL_ERROR "${failures}")
endif()
