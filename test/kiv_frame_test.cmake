# Runs kiv-frame on frames and packets and checks exit status, standard
# output (exactly) and standard error (a regular expression); then checks
# its man page:
#   cmake -DEXE=path/to/kiv-frame -DWORK_DIR=dir -DVERSION=version
#         -DMAN_PAGE=tools/kiv-frame.1 [-DGROFF=groff] [-DBUILD_DIR=dir]
#         -P kiv_frame_test.cmake
# With GROFF, the page must format without a warning; with BUILD_DIR, the
# kiv_tools component of that build must install it.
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
set(usage_hint "\nRun kiv-frame --help for the usage.\n$")

check(decode_text ARGS decode [=[42["chat",{"text":"hi"}]]=] EXIT 0
    STDOUT "frame=message type=event nsp=/ id=none [\"chat\",{\"text\":\"hi\"}]\n")

# The attachment is the bytes after the 0x04, as the sender handed them out.
check(decode_binary ARGS decode ${upload} [=[\x0489504e47]=] EXIT 0
    STDOUT "frame=message type=binary_event nsp=/chat id=7 [\"upload\",<binary 4 bytes>]\n")

# A packet whose attachments do not all come shows its event and message
# with the placeholders as they stand, and which attachments are missing:
# at the end of the input, and when a newer announcing frame replaces it.
check(decode_binary_without_attachment ARGS decode ${upload} EXIT 1
    STDOUT "frame=message type=binary_event nsp=/chat id=7 [\"upload\",{\"_placeholder\":true,\"num\":0}]\n"
    STDERR "^kiv-frame: frame 1: attachment 0 of 1 is missing\n$")
check(decode_binary_replaced
    ARGS decode [=[453-["u",{"_placeholder":true,"num":0},{"x":{"_placeholder":true,"num":2}},{"_placeholder":true,"num":1}]]=]
         [=[\x04aa]=] [=[42["between"]]=] ${upload} [=[\x04bb]=]
    EXIT 1
    STDOUT [=[frame=message type=event nsp=/ id=none ["between"]
frame=message type=binary_event nsp=/ id=none ["u",{"_placeholder":true,"num":0},{"x":{"_placeholder":true,"num":2}},{"_placeholder":true,"num":1}]
frame=message type=binary_event nsp=/chat id=7 ["upload",<binary 1 byte>]
]=]
    STDERR "^kiv-frame: frame 1: attachments 1 to 2 of 3 are missing\n$")
check(decode_binary_without_attachment_json ARGS decode --json ${upload} EXIT 1
    STDOUT [=[{"frame":"message","type":"binary_event","nsp":"/chat","id":7,"message":["upload",{"_placeholder":true,"num":0}],"attachments":[],"missing":[0]}
]=]
    STDERR "^kiv-frame: frame 1: attachment 0 of 1 is missing\n$")

check(decode_bad_among_good
    ARGS decode [=[42["a"]]=] [=[45-["a"]]=] 2 [=[42["b"] x]=] [=[\x04zz]=] [=[\x04ff]=] 47 [=[3probe]=]
         [=[452-["c",{"_placeholder":true,"num":1}]]=] [=[42{"d":1}]=] [=[451001-[]]=] zzz [=[451-/chat]=]
    EXIT 1
    STDOUT "frame=message type=event nsp=/ id=none [\"a\"]
frame=ping type=undetermined nsp=/ id=none <none>
frame=pong type=undetermined nsp=/ id=none <none>
frame=message type=event nsp=/ id=none {\"d\":1}
frame=message type=binary_event nsp=/ id=none [\"c\",{\"_placeholder\":true,\"num\":1}]
"
    STDERR "^kiv-frame: frame 2: unexpected byte '-' at byte 2 of the header, where the attachment count should be
kiv-frame: frame 4: the JSON text does not parse: text after the value at byte 8
kiv-frame: frame 5: \\\\x04 must be followed by pairs of hex digits
kiv-frame: frame 6: a binary frame, but no packet waits for attachments
kiv-frame: frame 7: the packet type is not one of 0 to 6
kiv-frame: frame 11: the header announces 1001 attachments, more than the 1000 a packet may carry
kiv-frame: frame 12: not a packet frame: it must begin with 4, 2 or 3
kiv-frame: frame 13: attachments are announced, but the frame ends before its JSON
kiv-frame: frame 9: attachments 0 to 1 of 2 are missing
$")

# A placeholder in a packet without attachments, told from a header that
# is not as an encoder writes it, placeholder or not.
check(decode_placeholder_without_attachments
    ARGS decode [=[42/x,1[{"_placeholder":true,"num":0}]]=] [=[42/x,01[{"_placeholder":true,"num":0}]]=]
         [=[42/x,01["a"]]=] [=[42 ["a"]]=]
    EXIT 1 STDOUT ""
    STDERR "^kiv-frame: frame 1: a placeholder names no attachment
kiv-frame: frame 2: the header is not as an encoder writes it
kiv-frame: frame 3: the header is not as an encoder writes it
kiv-frame: frame 4: unexpected byte 0x20 at byte 2 of the header, where an ack id or the JSON text should be\n$")

# A number of the header that does not read: which, and why, in the bytes of
# the frame (counted from 0).
string(ASCII 1 soh)
set(id_place "of the header, where an ack id or the JSON text should be")
check(decode_header_numbers
    ARGS decode "42${soh}[1]" [=[42/x,+["a"]]=] [=[4299999999999["a"]]=] [=[42-2147483649["a"]]=]
         [=[45+99999999999999999999999-[]]=] 45 [=[451-x[{"_placeholder":true,"num":0}]]=]
    EXIT 1 STDOUT ""
    STDERR "^kiv-frame: frame 1: unexpected byte 0x01 at byte 2 ${id_place}
kiv-frame: frame 2: unexpected byte '\\+' at byte 5 ${id_place}
kiv-frame: frame 3: the ack id 99999999999 is beyond the signed 32-bit range
kiv-frame: frame 4: the ack id -2147483649 is beyond the signed 32-bit range
kiv-frame: frame 5: the header announces \\+99999999999999999999999 attachments, more than the 1000 a packet may carry
kiv-frame: frame 6: the frame ends at byte 2 of the header, where the attachment count should be
kiv-frame: frame 7: unexpected byte 'x' at byte 4 ${id_place}\n$")

# JSON that does not parse: the reason, and the byte of the frame (counted
# from 0) where reading stopped; for a binary packet, of its text frame,
# once its last attachment has come.
function(check_json_fault frame fault)
    string(MAKE_C_IDENTIFIER "${fault}" name)
    check(decode_json_fault_${name} ARGS decode "${frame}" EXIT 1 STDOUT ""
        STDERR "^kiv-frame: frame 1: the JSON text does not parse: ${fault}\n$")
    set(failures "${failures}" PARENT_SCOPE)
endfunction()
string(REPEAT "[" 513 too_deep)
check_json_fault([=[42["a",]=] "syntax error at byte 7")
check_json_fault([=[42/chat,7["a" 1]]=] "syntax error at byte 14")
check_json_fault([=[42[1e999]]=] "number too big at byte 3")
check_json_fault("42${too_deep}" "nested too deep at byte 514")
check_json_fault([=[42{"a":1}}]=] "text after the value at byte 9")
check(decode_binary_json_fault ARGS decode [=[451-/chat,["a" {"_placeholder":true,"num":0}]]=] [=[\x04aa]=] EXIT 1
    STDOUT "" STDERR "^kiv-frame: frame 1: the JSON text does not parse: syntax error at byte 15\n$")

# A frame nested as deep as a frame may be decodes and prints either way.
string(REPEAT "[" 512 open)
string(REPEAT "]" 512 close)
check(decode_deepest ARGS decode "42${open}${close}" EXIT 0
    STDOUT "frame=message type=event nsp=/ id=none ${open}${close}\n")
check(decode_deepest_json ARGS decode --json "42${open}${close}" EXIT 0
    STDOUT "{\"frame\":\"message\",\"type\":\"event\",\"nsp\":\"/\",\"id\":null,\"message\":${open}${close},\"attachments\":[]}\n")

# One frame, whatever it looks like: not the list of 1 and 2.
check(decode_bracketed ARGS decode [=[[1,2]]=] EXIT 1 STDOUT ""
    STDERR "^kiv-frame: frame 1: not a packet frame: it must begin with 4, 2 or 3\n$")
# Options may stand after frames; after --, a frame may begin with -.
check(decode_option_after_frame ARGS decode [=[42["a"]]=] --json EXIT 0
    STDOUT "{\"frame\":\"message\",\"type\":\"event\",\"nsp\":\"/\",\"id\":null,\"message\":[\"a\"],\"attachments\":[]}\n")
check(decode_after_marker ARGS decode [=[42["a"]]=] -- -1 --json EXIT 1
    STDOUT "frame=message type=event nsp=/ id=none [\"a\"]\n"
    STDERR "^kiv-frame: frame 2: not a packet frame: it must begin with 4, 2 or 3
kiv-frame: frame 3: not a packet frame: it must begin with 4, 2 or 3\n$")

# Frame kinds and packet types by name; a type only for a message frame.
check(decode_json ARGS decode --json ${upload} [=[\x0489504e47]=] 2 3 [=[40/a"b]=] [=[43/x,1[]]=] EXIT 0
    STDOUT [=[{"frame":"message","type":"binary_event","nsp":"/chat","id":7,"message":["upload",{"_placeholder":true,"num":0}],"attachments":["89504e47"]}
{"frame":"ping","type":null,"nsp":"/","id":null,"message":null,"attachments":[]}
{"frame":"pong","type":null,"nsp":"/","id":null,"message":null,"attachments":[]}
{"frame":"message","type":"connect","nsp":"/a\"b","id":null,"message":null,"attachments":[]}
{"frame":"message","type":"ack","nsp":"/x","id":1,"message":[],"attachments":[]}
]=])

check(decode_standard_input ARGS decode INPUT "${upload}\r\n\n\\x0489504e47\n42[\"x\"]\n" EXIT 0
    STDOUT "frame=message type=binary_event nsp=/chat id=7 [\"upload\",<binary 4 bytes>]
frame=message type=event nsp=/ id=none [\"x\"]
")

# A browser's capture: the second entry's messages in both directions, a
# binary packet's attachment (base64, padded or not) after a frame of the
# other direction, faults of the capture and of the frames; the third entry
# is a connection of its own, whose attachments meet only its packets.
file(WRITE "${WORK_DIR}/capture.har" [=[
{"log":{"version":"1.2","entries":[
 {"request":{"url":"https://example.test/"}},
 {"_resourceType":"websocket","_webSocketMessages":[
  {"type":"send","time":1703500000.125,"opcode":1,"data":"42[\"hello\"]"},
  {"type":"receive","time":1703500000.25,"opcode":1,"data":"451-/chat,7[\"upload\",{\"_placeholder\":true,\"num\":0}]"},
  {"type":"send","time":1703500000.5,"opcode":1,"data":"2"},
  {"type":"receive","time":1703500001,"opcode":2,"data":"iVBORw=="},
  {"type":"send","time":1703500002,"opcode":1,"data":"461-3[{\"_placeholder\":true,\"num\":0}]"},
  {"type":"receive","time":1703500002.5,"opcode":1,"data":"3"},
  {"type":"send","time":1703500003,"opcode":2,"data":"AQI"},
  {"type":"receive","time":1703500004,"opcode":2,"data":"AQ=="},
  {"type":"send","time":1703500005,"opcode":8,"data":""},
  {"type":"send","time":1703500006,"opcode":2,"data":"A*=="},
  {"type":"send","opcode":1,"data":"2"},
  {"type":"push","time":1703500008,"opcode":1,"data":"2"},
  {"type":"send","time":1703500009,"opcode":1,"data":"42[\"bye\""}
 ]},
 {"_webSocketMessages":[
  {"type":"receive","time":7,"opcode":1,"data":"452-[{\"_placeholder\":true,\"num\":0},{\"_placeholder\":true,\"num\":1}]"},
  {"type":"receive","time":8,"opcode":2,"data":"/w"}
 ]}
]}}
]=])
set(capture_faults "^kiv-frame: entry 2 message 8: a binary frame, but no packet waits for attachments
kiv-frame: entry 2 message 9: not a WebSocket message of a capture: its opcode is neither 1 \\(text\\) nor 2 \\(binary\\)
kiv-frame: entry 2 message 10: not a WebSocket message of a capture: its data is not base64
kiv-frame: entry 2 message 11: not a WebSocket message of a capture: its time is not a number
kiv-frame: entry 2 message 12: not a WebSocket message of a capture: its type is neither \"send\" nor \"receive\"
kiv-frame: entry 2 message 13: the JSON text does not parse: syntax error at byte 8
kiv-frame: entry 3 message 1: attachment 1 of 2 is missing
$")
check(decode_har ARGS decode --har ${WORK_DIR}/capture.har EXIT 1
    STDOUT [=[sent 1703500000.125 frame=message type=event nsp=/ id=none ["hello"]
sent 1703500000.5 frame=ping type=undetermined nsp=/ id=none <none>
received 1703500001 frame=message type=binary_event nsp=/chat id=7 ["upload",<binary 4 bytes>]
received 1703500002.5 frame=pong type=undetermined nsp=/ id=none <none>
sent 1703500003 frame=message type=binary_ack nsp=/ id=3 [<binary 2 bytes>]
received 7 frame=message type=binary_event nsp=/ id=none [{"_placeholder":true,"num":0},{"_placeholder":true,"num":1}]
]=]
    STDERR "${capture_faults}")
check(decode_har_json ARGS decode --json --har ${WORK_DIR}/capture.har EXIT 1
    STDOUT [=[{"direction":"sent","time":1703500000.125,"frame":"message","type":"event","nsp":"/","id":null,"message":["hello"],"attachments":[]}
{"direction":"sent","time":1703500000.5,"frame":"ping","type":null,"nsp":"/","id":null,"message":null,"attachments":[]}
{"direction":"received","time":1703500001,"frame":"message","type":"binary_event","nsp":"/chat","id":7,"message":["upload",{"_placeholder":true,"num":0}],"attachments":["89504e47"]}
{"direction":"received","time":1703500002.5,"frame":"pong","type":null,"nsp":"/","id":null,"message":null,"attachments":[]}
{"direction":"sent","time":1703500003,"frame":"message","type":"binary_ack","nsp":"/","id":3,"message":[{"_placeholder":true,"num":0}],"attachments":["0102"]}
{"direction":"received","time":7,"frame":"message","type":"binary_event","nsp":"/","id":null,"message":[{"_placeholder":true,"num":0},{"_placeholder":true,"num":1}],"attachments":[],"missing":[1]}
]=]
    STDERR "${capture_faults}")
file(WRITE "${WORK_DIR}/clean.har"
    [=[{"log":{"entries":[{"_webSocketMessages":[{"type":"receive","time":1,"opcode":1,"data":"42[\"hi\"]"}]}]}}]=])
check(decode_har_clean ARGS decode --har ${WORK_DIR}/clean.har EXIT 0
    STDOUT "received 1 frame=message type=event nsp=/ id=none [\"hi\"]\n")
file(WRITE "${WORK_DIR}/broken.har" "{\"log\":{\"entries\":[}}")
check(decode_har_broken ARGS decode --har ${WORK_DIR}/broken.har EXIT 1 STDOUT ""
    STDERR "^kiv-frame: [^\n]*broken.har: not a HAR capture: the JSON text does not parse: syntax error at byte 19\n$")
# A NUL, which no argument can carry, in a frame of a capture.
file(WRITE "${WORK_DIR}/nul.har"
    [=[{"log":{"entries":[{"_webSocketMessages":[{"type":"send","time":1,"opcode":1,"data":"42\u0000[1]"}]}]}}]=])
check(decode_har_nul ARGS decode --har ${WORK_DIR}/nul.har EXIT 1 STDOUT ""
    STDERR "^kiv-frame: entry 1 message 1: unexpected byte 0x00 at byte 2 ${id_place}\n$")
# Past the bound a capture is refused unread (the file is sparse).
file(WRITE "${WORK_DIR}/huge.har" "")
execute_process(COMMAND truncate -s 65M "${WORK_DIR}/huge.har")
check(decode_har_huge ARGS decode --har ${WORK_DIR}/huge.har EXIT 1 STDOUT ""
    STDERR "^kiv-frame: [^\n]*huge.har: larger than the 64 MiB a capture may be; [^\n]*\n$")
file(REMOVE "${WORK_DIR}/huge.har")
file(WRITE "${WORK_DIR}/entryless.har" "{\"log\":{}}")
check(decode_har_entryless ARGS decode --har ${WORK_DIR}/entryless.har EXIT 1 STDOUT ""
    STDERR "^kiv-frame: [^\n]*entryless.har: not a HAR capture: it has no log.entries array\n$")

check(encode_event ARGS encode --type event --nsp /chat --ack 7 [=[["chat","hi"]]=] EXIT 0
    STDOUT "42/chat,7[\"chat\",\"hi\"]\n")
check(encode_largest_ack ARGS encode --type ack --ack 2147483647 [=[[]]=] EXIT 0 STDOUT "432147483647[]\n")

file(WRITE "${WORK_DIR}/photo" "PNG")
check(encode_binary
    ARGS encode --type ack --ack 3 --binary ${WORK_DIR}/photo [=[[{"_placeholder":true,"num":0}, 1.5]]=] EXIT 0
    STDOUT "461-3[{\"_placeholder\":true,\"num\":0},1.5]\n\\x04504e47\n")

check(encode_others ARGS encode --type connect --nsp /admin EXIT 0 STDOUT "40/admin\n")
check(encode_ping ARGS encode --type ping EXIT 0 STDOUT "2\n")
check(encode_after_marker ARGS encode --type event -- [=[["a"]]=] EXIT 0 STDOUT "42[\"a\"]\n")

# Messages and files that make no packet: exit 1.
check(encode_bad_json ARGS encode --type event [=[["chat",]]=] EXIT 1
    STDERR "^kiv-frame: the JSON message does not parse: syntax error at byte 8\n$")
check(encode_missing_file ARGS encode --type event [=[[{"_placeholder":true,"num":0}]]=] EXIT 1
    STDERR "placeholder names no --binary file")
# A text frame must be valid UTF-8, as a WebSocket text message: where it
# would not be.
string(ASCII 255 ff)
set(not_utf8 "^kiv-frame: the text frame would not be valid UTF-8, which a WebSocket text message must be, at")
check(encode_invalid_utf8_string ARGS encode --type event "[\"a\",{\"k\":\"${ff}\"}]" EXIT 1 STDOUT ""
    STDERR "${not_utf8} /1/k\n$")
check(encode_invalid_utf8_message ARGS encode --type event "\"${ff}\"" EXIT 1 STDOUT ""
    STDERR "${not_utf8} the message\n$")
check(encode_invalid_utf8_namespace ARGS encode --type connect --nsp "/${ff}" EXIT 1 STDOUT ""
    STDERR "${not_utf8} the namespace\n$")
check(encode_unnamed_file ARGS encode --type event --binary ${WORK_DIR}/photo [=[[1]]=] EXIT 1
    STDERR "^kiv-frame: a --binary file that no placeholder names\n$")

# Usage errors: exit 2, with what is wrong and where to look.
set(ack_range "an ack id is a whole number from 0 to 2147483647, not")
foreach(case
        "decode --jsn 42[\"a\"]|decode has no option --jsn \\(a frame that begins with - follows --\\)"
        "decode 42[\"a\"] -x|decode has no option -x"
        "decode --har|--har"
        "decode --har ${WORK_DIR}/no-such.har|--har: File does not exist"
        "decode --har ${WORK_DIR}/clean.har 42[\"a\"]|decode takes frames or --har, not both"
        "encode --type event --ack -1 [1]|--ack: ${ack_range} -1"
        "encode --type event --ack 2147483648 [1]|--ack: ${ack_range} 2147483648"
        "encode --type event --ack 3000000000 [1]|--ack: ${ack_range} 3000000000"
        "encode --type event --ack 1e3 [1]|--ack: ${ack_range} 1e3"
        "encode --type connect --ack 1|--ack is for event and ack packets"
        "encode --type ping [1]|ping carries no message and no ack id"
        "encode --type shout [1]|--type"
        "encode [1]|--type is required"
        "encode --type event --nsq /a [1]|--nsq"
        "encode --type event --binary ${WORK_DIR}/photo|--binary needs a JSON message"
        "encode --type event [1] -- [2]|encode takes one JSON message"
        "frame|A subcommand is required")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 args)
    list(GET case 1 said)
    separate_arguments(args UNIX_COMMAND "${args}")
    string(MAKE_C_IDENTIFIER "${args}" name)
    check(usage_${name} ARGS ${args} EXIT 2 STDOUT "" STDERR "^kiv-frame: [^\n]*${said}[^\n]*${usage_hint}")
endforeach()
# Without arguments, the usage itself.
check(no_arguments ARGS EXIT 2 STDOUT "" STDERR "^Decodes and encodes[^\n]*\nUsage: kiv-frame \\[OPTIONS\\] SUBCOMMAND\n")

check(help ARGS --help EXIT 0)
check(decode_help ARGS decode --help EXIT 0)
check(version ARGS --version EXIT 0 STDOUT "kiv-frame ${VERSION}\n")

# The man page documents every option that the usage lists.
file(READ "${MAN_PAGE}" man_page)
foreach(command "" decode encode)
    execute_process(COMMAND ${EXE} ${command} --help OUTPUT_VARIABLE usage)
    string(REGEX MATCHALL "--[a-z]+" options "${usage}")
    foreach(option IN LISTS options)
        string(REPLACE "-" "\\-" roff_option "${option}")
        string(FIND "${man_page}" "${roff_option}" found)
        if(found EQUAL -1)
            string(APPEND failures "man page: no ${option} (of kiv-frame ${command} --help)\n")
        endif()
    endforeach()
endforeach()
if(GROFF)
    execute_process(COMMAND ${GROFF} -man -ww -z "${MAN_PAGE}" RESULT_VARIABLE status ERROR_VARIABLE warnings)
    if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
        string(APPEND failures "man page: groff says (status ${status}):\n${warnings}")
    endif()
endif()
if(BUILD_DIR)
    set(prefix "${WORK_DIR}/kiv_tools_install")
    file(REMOVE_RECURSE "${prefix}")
    execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --component kiv_tools --prefix "${prefix}"
        RESULT_VARIABLE status OUTPUT_QUIET)
    file(GLOB_RECURSE installed RELATIVE "${prefix}" "${prefix}/*")
    list(SORT installed)
    if(NOT status EQUAL 0 OR NOT installed MATCHES "^bin/kiv-frame;share/man/man1/kiv-frame\\.1\\.gz$")
        string(APPEND failures "kiv_tools installs (status ${status}): ${installed}\n")
    endif()
endif()

if(failures)
    message(FATAL_ERROR "${failures}")
endif()
