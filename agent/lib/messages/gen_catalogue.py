#!/usr/bin/env python3
"""Writes the message classes, the factory's id table, the log names and the routing of each
family of handlers from the catalogue.

    gen_catalogue.py CATALOGUE FAMILIES LOGNAMES OUTDIR CHUNKS
    gen_catalogue.py --routing CATALOGUE FAMILIES OUTDIR

CATALOGUE has one row per class: class name, id, request fields, reply fields, family; fields
are name:kind, comma-separated, in wire order, "-" for none. FAMILIES has the terminal's slots
in their order and one row per family of handlers: name, server, state, the answer to an id
that is not the hook's, hook class. LOGNAMES has one row per id that has a log name but no
class. The build runs this script twice, for the message library and for the hooks; its
outputs live in the build folder only. For the message library:

    messagecatalogue.h           every class declaration, through the headers below
    messages_<family>.h          the class declarations of one family (and of none, unchanged)
    messagecatalogue_NN.cpp      their codec operations, binary and JSON, and makers, CHUNKS
                                 files
    messagefactory_table.cpp     ReceiveMessageBaseFactory over dense tables of the id ranges
    tlogmessages_table.cpp       TLogMessages::getMsgString over dense tables
    messagefamilies.h            the families, the slots, who serves each family
    messagefamilies_table.cpp    familyOf over dense tables

For the hooks (--routing), per built family, slot and the terminal:

    family_<name>.h              forward declarations of the family's classes, the declaration of
                                 its dispatch and the routing base its hook class derives from
    family_<name>_dispatch.h     the dispatch as a template: the hook's overload for each class
    slot_<Slot>.h                the base of the slot's server: the choice of the family
    terminalfamilies.h           the hooks of the terminal's own families, as one struct
    routing_<name>.cpp           the definitions, each in the hooks library
    familyprobe.h                every built family's dispatch over any hook (tests)

A file is rewritten only when its text changes, and a hook's source includes only its own
family's classes, so an edit to one row recompiles that family's hook and its routing.
"""

import os
import re
import sys

# kind: (member type, initial value, reader call, writer call). Every kind reads and
# writes through the operation of its own suffix; read_vxint takes its position. The JSON
# form uses JSONBuilder's read_<kind> and write_<kind> with the field's name.
KINDS = {
    "vxint": ("vxint", " = 0", "read_vxint({f}, -1)", "write_vxint({f})"),
    "vxuint": ("vxuint", " = 0", "read_vxuint({f})", "write_vxuint({f})"),
    "vxint64": ("vxint64", " = 0", "read_vxint64({f})", "write_vxint64({f})"),
    "vxboolean": ("vxboolean", " = 0", "read_vxboolean({f})", "write_vxboolean({f})"),
    "vxchar": ("vxchar", " = 0", "read_vxchar({f})", "write_vxchar({f})"),
    "vxword": ("vxword", " = 0", "read_vxword({f})", "write_vxword({f})"),
    "vxhandlec": ("vxhandlec", " = 0", "read_vxhandlec({f})", "write_vxhandlec({f})"),
    "vxhandlet": ("vxhandlet", " = 0", "read_vxhandlet({f})", "write_vxhandlet({f})"),
    "vxhandlew": ("vxhandlew", " = 0", "read_vxhandlew({f})", "write_vxhandlew({f})"),
    "vxhandlef": ("vxhandlef", " = 0", "read_vxhandlef({f})", "write_vxhandlef({f})"),
    "vxcoords": ("vxcoords", " = 0", "read_vxcoords({f})", "write_vxcoords({f})"),
    "vxkeycode": ("vxkeycode", " = 0", "read_vxkeycode({f})", "write_vxkeycode({f})"),
    "vxcolor": ("vxcolor", " = 0", "read_vxcolor({f})", "write_vxcolor({f})"),
    "vxdouble": ("vxdouble", " = 0.0", "read_vxdouble({f})", "write_vxdouble({f})"),
    "vxdatetime": ("vxdatetime", " = 0", "read_vxdatetime({f})", "write_vxdatetime({f})"),
    "vxfiletime": ("vxfiletime", " = 0", "read_vxfiletime({f})", "write_vxfiletime({f})"),
    "tstring": ("tString", "", "read_tstring({f})", "write_tstring({f})"),
    "tstringlist": ("tStringList", "", "read_tstringlist({f})", "write_tstringlist({f})"),
    "tvariant": ("tVariant", "", "read_tvariant({f})", "write_tvariant({f})"),
    "tvariantlist": ("tVariantList", "", "read_tvariantlist({f})", "write_tvariantlist({f})"),
    "tvalue": ("TValue", "", "read_tvalue({f})", "write_tvalue({f})"),
    "tbinarybuffer": ("TBinaryBuffer", "{}", "read_tbinarybuffer({f})",
                      "write_tbinarybuffer({f})"),
    "tbinarylist": ("tBinaryList", "", "read_tbinarylist({f})", "write_tbinarylist({f})"),
    "tmemorystream": ("TMemoryStream", "", "read_tmemorystream({f})",
                      "write_tmemorystream({f})"),
}

# Names the generated code itself uses inside a class.
RESERVED = {"comp", "type", "messageId", "reader", "writer", "json"}
# Members that the JSON entry writes before a message's own. JSON members are found without
# regard to case, so a field of any spelling of these would read the entry's value.
JSON_ENTRY_MEMBERS = {"comp", "type"}

# Ids closer than this share one dense table; farther ones start a new range.
RANGE_GAP = 256

BANNER = "// Generated by gen_catalogue.py from catalogue.txt; do not edit.\n"


class Row:
    def __init__(self, name, ident, request, reply, family):
        self.name = name
        self.id = ident
        self.request = request
        self.reply = reply
        self.family = family


class Family:
    def __init__(self, name, server, built, foreign, hook):
        self.name = name
        self.server = server
        self.built = built
        self.foreign = foreign
        self.hook = hook


# Not families of handlers: taken by the terminal without effect, and handled by nothing.
UNCHANGED, NONE = "unchanged", "none"
SERVERS_BESIDE_SLOTS = ("terminal", "child")


def fail(path, line, text):
    sys.exit(f"{path}:{line}: {text}")


def parse_fields(path, line, text):
    if text == "-":
        return []
    fields = []
    for item in text.split(","):
        name, sep, kind = item.partition(":")
        if not sep or not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name):
            fail(path, line, f"bad field '{item}'")
        if kind not in KINDS:
            fail(path, line, f"unknown kind '{kind}'")
        if name in RESERVED or name.lower() in JSON_ENTRY_MEMBERS:
            fail(path, line, f"field name '{name}' is reserved")
        fields.append((name, kind))
    return fields


def table_rows(path):
    """The rows of a table file as (line number, columns), blank and comment lines left out."""
    with open(path, encoding="ascii") as f:
        for number, text in enumerate(f, 1):
            text = text.strip()
            if text and not text.startswith("#"):
                yield number, text.split()


def read_families(path):
    """The slots in their order and the families of handlers, in file order."""
    slots, families = [], {}
    for number, parts in table_rows(path):
        if parts[0] == "slot" and len(parts) == 2:
            if families:
                fail(path, number, "slots come before the families")
            if parts[1] in slots or not re.fullmatch(r"[A-Z][A-Za-z]+", parts[1]):
                fail(path, number, f"bad or repeated slot '{parts[1]}'")
            slots.append(parts[1])
        elif parts[0] == "family" and len(parts) == 6:
            _, name, server, state, foreign, hook = parts
            if not re.fullmatch(r"[a-z]+", name) or name in families or name in (UNCHANGED,
                                                                                 NONE):
                fail(path, number, f"bad or repeated family '{name}'")
            if server not in slots and server not in SERVERS_BESIDE_SLOTS:
                fail(path, number, f"unknown server '{server}'")
            if state not in ("built", "to-come"):
                fail(path, number, f"state is built or to-come, not '{state}'")
            if foreign not in ("0", "1"):
                fail(path, number, f"the answer to a foreign id is 0 or 1, not '{foreign}'")
            if not re.fullmatch(r"T[A-Za-z]+", hook):
                fail(path, number, f"bad hook class '{hook}'")
            families[name] = Family(name, server, state == "built", int(foreign), hook)
        else:
            fail(path, number, "a row is 'slot NAME' or 'family NAME SERVER STATE FOREIGN HOOK'")
    if not slots:
        fail(path, 0, "no slots")
    return slots, families


def read_rows(path, families):
    rows, names, ids, low_bits = [], set(), set(), set()
    for number, parts in table_rows(path):
        if len(parts) != 5:
            fail(path, number, "a row has five columns")
        family = parts[4]
        if family not in families and family not in (UNCHANGED, NONE):
            fail(path, number, f"family '{family}' is not in the families table")
        name, ident = parts[0], int(parts[1], 16)
        if not re.fullmatch(r"MESSAGE_(VX|RAS|ZDK)_[A-Z0-9_]+", name):
            fail(path, number, f"bad class name '{name}'")
        if name in names or ident in ids:
            fail(path, number, f"'{name}' or its id is listed twice")
        if ident < 2 or ident > 0xFFFF:
            fail(path, number, "ids 0 and 1 name no class")
        # The flag bits belong to the id, but no two classes may differ only in them.
        if (ident & 0x3FFF) in low_bits:
            fail(path, number, "two classes share the low 14 bits of their id")
        names.add(name)
        ids.add(ident)
        low_bits.add(ident & 0x3FFF)
        request = parse_fields(path, number, parts[2])
        reply = parse_fields(path, number, parts[3])
        # Also the JSON member names, which are found without regard to case.
        all_names = [n.lower() for n, _ in request + reply]
        if len(all_names) != len(set(all_names)):
            fail(path, number, "a field name is used twice (case aside)")
        rows.append(Row(name, ident, request, reply, family))
    return rows


def read_lognames(path, class_ids):
    names = {}
    for number, parts in table_rows(path):
        if len(parts) != 2:
            fail(path, number, "a row has two columns")
        ident = int(parts[0], 16)
        if ident in names or ident in class_ids:
            fail(path, number, "id named twice")
        names[ident] = parts[1]
    return names


def write_if_changed(path, text):
    try:
        with open(path, encoding="ascii") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path + ".tmp", "w", encoding="ascii") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def has_buffer(row):
    return any(kind == "tbinarybuffer" for _, kind in row.request + row.reply)


def class_declaration(row):
    out = [f"class {row.name} final : public ReceiveMessageBase {{", "public:"]
    out.append(f"    static constexpr vxmsg messageId = 0x{row.id:04X};")
    out.append(f"    explicit {row.name}(vxhandlec comp) : ReceiveMessageBase(comp, messageId) {{}}")
    if has_buffer(row):
        out.append(f"    ~{row.name}() override;")
    if row.request or row.reply:
        out.append("    void write_json(JSONBuilder* json) override;")
        out.append("    void read_json(JSONBuilder* json) override;")
    if row.reply:
        out.append("    void write_buffer(QuboAgentBufferWriter* writer) override;")
    if row.request:
        out.append("    void read_buffer(QuboAgentBufferReader* reader) override;")
    for title, fields in (("request", row.request), ("reply", row.reply)):
        if fields:
            out.append(f"    // {title}")
        for name, kind in fields:
            ctype, init = KINDS[kind][0], KINDS[kind][1]
            out.append(f"    {ctype} {name}{init};")
    out.append("};")
    return "\n".join(out) + "\n"


def header(families):
    out = [BANNER, "// The message classes of the catalogue, one header per family.\n\n#pragma once\n\n"]
    for name in enum_families(families):
        out.append(f"#include \"messages_{name}.h\"\n")
    return "".join(out)


def family_classes_header(name, rows):
    out = [BANNER, f"// The message classes of family {name}, in id order.\n\n",
           "#pragma once\n\n#include \"messagebase.h\"\n#include \"quboagentbufferreader.h\"\n",
           "#include \"quboagentbufferwriter.h\"\n\n"]
    for row in rows:
        out.append(class_declaration(row))
        out.append("\n")
    return "".join(out)


def maker_name(row):
    return f"make_{row.name}"


def json_source(row):
    """write_json and read_json: every field, request then reply, each as the member of its
    name through the builder operation of its kind."""
    fields = row.request + row.reply
    out = []
    for operation in ("write", "read"):
        out.append(f"void {row.name}::{operation}_json(JSONBuilder* json) {{\n")
        for name, kind in fields:
            out.append(f"    json->{operation}_{kind}(\"{name}\", {name});\n")
        out.append("}\n\n")
    return "".join(out)


def chunk_source(rows):
    out = [BANNER, "#include \"messagecatalogue.h\"\n\n#include \"json_builder.h\"\n\n"]
    for row in rows:
        if has_buffer(row):
            out.append(f"{row.name}::~{row.name}() {{\n")
            for name, kind in reversed(row.request + row.reply):
                if kind == "tbinarybuffer":
                    out.append(f"    releaseBinaryBuffer({name});\n")
            out.append("}\n\n")
        if row.reply:
            out.append(f"void {row.name}::write_buffer(QuboAgentBufferWriter* writer) {{\n")
            for name, kind in row.reply:
                out.append("    writer->" + KINDS[kind][3].format(f=name) + ";\n")
            out.append("}\n\n")
        if row.request:
            out.append(f"void {row.name}::read_buffer(QuboAgentBufferReader* reader) {{\n")
            for name, kind in row.request:
                out.append("    reader->" + KINDS[kind][2].format(f=name) + ";\n")
            out.append("}\n\n")
        if row.request or row.reply:
            out.append(json_source(row))
    out.append("namespace messagecatalogue {\n\n")
    for row in rows:
        out.append(f"ReceiveMessageBase* {maker_name(row)}(vxhandlec comp) {{\n"
                   f"    return new {row.name}(comp);\n}}\n\n")
    out.append("} // namespace messagecatalogue\n")
    return "".join(out)


def ranges_of(ids):
    """Groups sorted ids into dense ranges: [(first, last)]."""
    ids = sorted(ids)
    ranges = [[ids[0], ids[0]]]
    for ident in ids[1:]:
        if ident - ranges[-1][1] > RANGE_GAP:
            ranges.append([ident, ident])
        else:
            ranges[-1][1] = ident
    return [tuple(r) for r in ranges]


def factory_source(rows):
    by_id = {row.id: row for row in rows}
    ranges = ranges_of(by_id)
    out = [BANNER, "#include \"receivemessagebasefactory.h\"\n\n",
           "namespace messagecatalogue {\n\n"]
    for row in rows:
        out.append(f"ReceiveMessageBase* {maker_name(row)}(vxhandlec comp);\n")
    out.append("\n} // namespace messagecatalogue\n\nnamespace {\n\n"
               "using Maker = ReceiveMessageBase* (*)(vxhandlec);\n\n")
    for first, last in ranges:
        out.append(f"// 0x{first:04X} to 0x{last:04X}; a null entry is an id without a class.\n")
        out.append(f"const Maker makers_{first:04X}[{last - first + 1}] = {{\n")
        for ident in range(first, last + 1):
            row = by_id.get(ident)
            entry = f"messagecatalogue::{maker_name(row)}" if row else "nullptr"
            out.append(f"    {entry},\n")
        out.append("};\n\n")
    out.append("} // namespace\n\n"
               "ReceiveMessageBase* ReceiveMessageBaseFactory(vxmsg id, vxhandlec comp) {\n"
               "    Maker maker = nullptr;\n")
    for first, last in ranges:
        out.append(f"    if (id >= 0x{first:04X} && id <= 0x{last:04X})\n"
                   f"        maker = makers_{first:04X}[id - 0x{first:04X}];\n")
    out.append("    return maker != nullptr ? maker(comp) : nullptr;\n}\n")
    return "".join(out)


def log_name(ident, base):
    name = base
    if ident & 0x4000:
        name += " | BIT_END"
    if ident & 0x8000:
        name += " | BIT_COMMIT"
    return name


# Classes of the remote-update messages carry no name in the log; their ids show as
# "MSG_UNKNOWN" like any id without a name (kept: log readers know them by that text).
UNNAMED_CLASS_IDS = {0x8A8D, 0x8A8E, 0x8A8F}


def lognames_source(rows, extra):
    names = dict(extra)
    for row in rows:
        if row.id not in UNNAMED_CLASS_IDS:
            names[row.id] = row.name[len("MESSAGE_"):]
    ids = sorted(names)
    index = {ident: i + 1 for i, ident in enumerate(ids)}
    out = [BANNER, "#include \"tlogmessages.h\"\n\n#include <cstdint>\n\nnamespace {\n\n",
           "const char* const names[] = {\n    \"MSG_UNKNOWN\",\n"]
    for ident in ids:
        out.append(f"    \"{log_name(ident, names[ident])}\", // 0x{ident:04X}\n")
    out.append("};\n\n")
    ranges = ranges_of(ids)
    for first, last in ranges:
        out.append(f"// 0x{first:04X} to 0x{last:04X}: indexes into names, 0 for no name.\n")
        out.append(f"const uint16_t names_{first:04X}[{last - first + 1}] = {{")
        for n, ident in enumerate(range(first, last + 1)):
            out.append(("\n    " if n % 16 == 0 else " ") + f"{index.get(ident, 0)},")
        out.append("\n};\n\n")
    out.append("} // namespace\n\nconst char* TLogMessages::getMsgString(uint16_t id) {\n"
               "    unsigned index = 0;\n")
    for first, last in ranges:
        out.append(f"    if (id >= 0x{first:04X} && id <= 0x{last:04X})\n"
                   f"        index = names_{first:04X}[id - 0x{first:04X}];\n")
    out.append("    return names[index];\n}\n")
    return "".join(out)



def enum_families(families):
    """Every value of families::Family in order: the two that are not handler families first."""
    return [NONE, UNCHANGED] + list(families)


def families_header(slots, families):
    out = [BANNER, "// Who handles each message: the family of every class (catalogue.txt) and who serves\n"
           "// each family (families.txt).\n\n#pragma once\n\n#include <cstddef>\n\n"
           "namespace families {\n\n"
           "// The terminal's fixed sub-hooks, in the order in which they are offered a message.\n"
           "enum class Slot : unsigned char {\n"]
    for slot in slots:
        out.append(f"    {slot},\n")
    out.append(f"}};\ninline constexpr std::size_t slotCount = {len(slots)};\n\n")
    out.append("enum class Family : unsigned char {\n"
               "    none,      // nothing on this machine handles it: answered as made\n"
               "    unchanged, // taken by the terminal and left without effect\n")
    for family in families.values():
        state = "built" if family.built else "to come"
        out.append(f"    {family.name}, // {family.hook}, served by {family.server}, {state}\n")
    out.append(f"}};\ninline constexpr std::size_t familyCount = {len(families) + 2};\n\n")
    out.append("enum class ServerKind : unsigned char {\n"
               "    nobody,   // answered with its reply fields as made\n"
               "    terminal, // the terminal hook's own handlers\n"
               "    slot,     // the fixed sub-hook in `slot`\n"
               "    child,    // the hook a client created under a handle of its own\n"
               "};\n\n"
               "struct Server {\n    ServerKind kind;\n    Slot slot; // for ServerKind::slot\n};\n\n")
    out.append("// What a hook's exec answers for a message that is not its own. The message loop\n"
               "// ignores the value: every message is answered with its reply fields.\n"
               "inline constexpr int notTaken = 0;\n\n")
    out.append("// The family of a message id; none for an id without a class.\n"
               "Family familyOf(unsigned short id);\n"
               "// The family's name as the tables write it.\n"
               "const char* familyName(Family family);\n\n")
    out.append("// Whether the family's handlers exist. A family to come is answered as made until\n"
               "// its hook is written and families.txt says \"built\".\n"
               "constexpr bool isBuilt(Family family) {\n    switch (family) {\n")
    for family in families.values():
        if family.built:
            out.append(f"    case Family::{family.name}:\n")
    out.append("        return true;\n    default:\n        return false;\n    }\n}\n\n")
    out.append("// Who serves the family once it is built, as families.txt says.\n"
               "constexpr Server plannedServer(Family family) {\n    switch (family) {\n")
    for family in families.values():
        if family.server in slots:
            value = f"Server{{ServerKind::slot, Slot::{family.server}}}"
        else:
            value = f"Server{{ServerKind::{family.server}, Slot{{}}}}"
        out.append(f"    case Family::{family.name}:\n        return {value};\n")
    out.append("    default:\n        return Server{ServerKind::nobody, Slot{}};\n    }\n}\n\n")
    out.append("// Who runs the family's messages now: nobody for a family to come.\n"
               "constexpr Server servedBy(Family family) {\n"
               "    return isBuilt(family) ? plannedServer(family) : Server{ServerKind::nobody, Slot{}};\n"
               "}\n\n"
               "// Whether the terminal hands the id to the slot: true exactly for the ids of the\n"
               "// built families that the slot serves.\n"
               "inline bool slotTakes(Slot slot, unsigned short id) {\n"
               "    const Server server = servedBy(familyOf(id));\n"
               "    return server.kind == ServerKind::slot && server.slot == slot;\n}\n\n"
               "} // namespace families\n")
    return "".join(out)


def families_table_source(rows, families):
    index = {name: n for n, name in enumerate(enum_families(families))}
    by_id = {row.id: row for row in rows}
    ranges = ranges_of(by_id)
    out = [BANNER, "#include \"messagefamilies.h\"\n\n#include <cstdint>\n\nnamespace families {\n\n"
           "namespace {\n\nconst char* const names[] = {\n"]
    for name in enum_families(families):
        out.append(f"    \"{name}\",\n")
    out.append("};\n\n")
    for first, last in ranges:
        out.append(f"// 0x{first:04X} to 0x{last:04X}: the Family of each id, 0 (none) without a class.\n")
        out.append(f"const uint8_t families_{first:04X}[{last - first + 1}] = {{")
        for n, ident in enumerate(range(first, last + 1)):
            row = by_id.get(ident)
            value = index[row.family] if row else 0
            out.append(("\n    " if n % 24 == 0 else " ") + f"{value},")
        out.append("\n};\n\n")
    out.append("} // namespace\n\nFamily familyOf(unsigned short id) {\n")
    for first, last in ranges:
        out.append(f"    if (id >= 0x{first:04X} && id <= 0x{last:04X})\n"
                   f"        return static_cast<Family>(families_{first:04X}[id - 0x{first:04X}]);\n")
    out.append("    return Family::none;\n}\n\n"
               "const char* familyName(Family family) {\n"
               "    const auto n = static_cast<std::size_t>(family);\n"
               "    return n < familyCount ? names[n] : \"?\";\n}\n\n} // namespace families\n")
    return "".join(out)


def hook_header(hook):
    """The header of a hook class: its name in lower case (STYLE: a class family per file)."""
    return hook.lower() + ".h"


def slot_servers(slots, families):
    """Each slot with built families: (slot, its families in file order). The first one's hook
    class is the slot's server; the others are reached through the server's <family>Hook()."""
    served = []
    for slot in slots:
        members = [f for f in families.values() if f.server == slot and f.built]
        if members:
            served.append((slot, members))
    return served


def shape_of(family, slots, families):
    """How the family's hook is routed: terminal, server (of a slot), child, or plain."""
    if family.name == "terminal":
        return "terminal"
    if family.server == "child":
        return "child"
    if family.server in slots:
        members = [f for f in families.values() if f.server == family.server and f.built]
        if members[0] is family:
            return "server"
    return "plain"


def family_header(family, rows, shape):
    hook = family.hook
    out = [BANNER, f"// Family {family.name}: the forward declarations of its classes, its dispatch and, for\n"
           f"// {hook}, the routing it derives from: the hook class declares only its handlers.\n\n"
           "#pragma once\n\n#include \"messagefamilies.h\"\n"]
    if shape == "child":
        out.append("#include \"tmessagehook.h\"\n")
    out.append(f"\nclass ReceiveMessageBase;\nclass {hook};\n")
    for row in rows:
        out.append(f"class {row.name};\n")
    out.append(f"\nnamespace families::{family.name} {{\n\n"
               f"// The handler of the message's class in {hook}; notTaken for another family's id.\n"
               f"int exec({hook}& hook, ReceiveMessageBase* message);\n\n")
    can_exec = ("    // True exactly for the ids of the family.\n"
                "    static bool canExec(unsigned short id) {\n"
                f"        return familyOf(id) == Family::{family.name};\n    }}\n")
    if shape == "plain":
        out.append(f"// What {hook} derives from.\nstruct Routing {{\n{can_exec}}};\n\n")
    elif shape == "child":
        out.append(f"// What {hook} derives from: a hook that a client creates under a handle of its\n"
                   "// own, below the terminal.\n"
                   f"class Routing : public TMessageHook {{\npublic:\n{can_exec}"
                   f"    // The handler of the message's class; {family.foreign} for another id.\n"
                   "    int exec(ReceiveMessageBase* message) override;\n\n"
                   "protected:\n"
                   "    Routing(unsigned short handle, TMessageHook* parent) : TMessageHook(handle, parent) {}\n"
                   "};\n\n")
    out.append(f"}} // namespace families::{family.name}\n")
    return "".join(out)


def run_header():
    return (BANNER + "// The call of a hook's handler for exactly one class, for the dispatch of each family.\n\n"
            "#pragma once\n\nclass ReceiveMessageBase;\n\nnamespace families::detail {\n\n"
            "// The hook's overload for exactly this class. Taken as a member pointer of the exact\n"
            "// type, a missing overload does not compile; a plain call could quietly pick another.\n"
            "template <class Message, class Hook> int run(Hook& hook, ReceiveMessageBase* message) {\n"
            "    int (Hook::*handler)(Message*) = &Hook::exec;\n"
            "    return (hook.*handler)(static_cast<Message*>(message));\n}\n\n"
            "} // namespace families::detail\n")


def family_dispatch_header(family, rows):
    out = [BANNER, f"// The dispatch of family {family.name}: a switch over its ids that calls the hook's handler\n"
           "// overload of each class. Included by the family's routing (and the tests' probe).\n\n"
           f"#pragma once\n\n#include \"family_{family.name}.h\"\n#include \"familyrun.h\"\n"
           f"#include \"messages_{family.name}.h\"\n\nnamespace families::{family.name} {{\n\n"
           "template <class Hook> int dispatch(Hook& hook, ReceiveMessageBase* message) {\n"
           "    switch (message->type) {\n"]
    for row in rows:
        out.append(f"    case {row.name}::messageId:\n"
                   f"        return detail::run<{row.name}>(hook, message);\n")
    out.append("    default:\n        return notTaken;\n    }\n}\n\n"
               f"}} // namespace families::{family.name}\n")
    return "".join(out)


def family_routing_source(family, shape):
    hook = family.hook
    out = [BANNER, f"#include \"{hook_header(hook)}\"\n\n#include \"family_{family.name}_dispatch.h\"\n\n"
           f"int families::{family.name}::exec({hook}& hook, ReceiveMessageBase* message) {{\n"
           "    return dispatch(hook, message);\n}\n"]
    if shape == "child":
        out.append(f"\nint families::{family.name}::Routing::exec(ReceiveMessageBase* message) {{\n"
                   f"    if (!canExec(message->type))\n        return {family.foreign};\n"
                   f"    return {family.name}::exec(static_cast<{hook}&>(*this), message);\n}}\n")
    return "".join(out)


def slot_header(slot, members):
    server = members[0]
    names = ", ".join(f"{f.name} ({f.hook})" for f in members)
    out = [BANNER, f"// The base of {server.hook}, the server of slot {slot}: families {names}.\n\n"
           "#pragma once\n\n#include \"messagefamilies.h\"\n#include \"tmessagehook.h\"\n"
           "#include \"tterminalsubhook.h\"\n\nnamespace families {\n\n"
           f"class {slot}Slot : public TMessageHook, public TTerminalSubHook {{\npublic:\n"
           "    // True exactly for the ids of the slot's built families.\n"
           f"    static bool canExec(unsigned short id) {{ return slotTakes(Slot::{slot}, id); }}\n\n"
           f"    // A message of the slot's families to its handler; {server.foreign} for any other id.\n"
           "    int exec(ReceiveMessageBase* message) override;\n"
           "    int exec(Family family, ReceiveMessageBase* message) override;\n\nprotected:\n"
           "    // A hook of handle 1 below the terminal.\n"
           f"    explicit {slot}Slot(TMessageHook* terminal) : TMessageHook(1, terminal) {{}}\n}};\n\n"
           "} // namespace families\n"]
    return "".join(out)


def slot_routing_source(slot, members):
    server = members[0]
    out = [BANNER] + [f"#include \"{hook_header(f.hook)}\"\n" for f in members]
    out += ["\n#include \"messagebase.h\"\n\n"
           f"int families::{slot}Slot::exec(ReceiveMessageBase* message) {{\n"
           f"    if (!canExec(message->type))\n        return {server.foreign};\n"
           "    return exec(familyOf(message->type), message);\n}\n\n"
           f"int families::{slot}Slot::exec(Family family, ReceiveMessageBase* message) {{\n"
           f"    auto& server = static_cast<{server.hook}&>(*this);\n    switch (family) {{\n"]
    for f in members:
        target = "server" if f is server else f"server.{f.name}Hook()"
        out.append(f"    case Family::{f.name}:\n        return {f.name}::exec({target}, message);\n")
    out.append("    default:\n        return notTaken;\n    }\n}\n")
    return "".join(out)


def terminal_members(families):
    return [f for f in families.values() if f.server == "terminal" and f.built and f.name != "terminal"]


def terminal_families_header(families):
    members = terminal_members(families)
    out = [BANNER, "// The hooks of the terminal's own families, one member each, made and owned by the\n"
           "// terminal, and the dispatch over them.\n\n#pragma once\n\n#include <type_traits>\n\n"
           "#include \"messagefamilies.h\"\n"]
    for f in members:
        out.append(f"#include \"{hook_header(f.hook)}\"\n")
    out.append("\nclass ReceiveMessageBase;\nclass TTerminalMessageHook;\n\nnamespace families {\n\n"
               "// A hook that reads the terminal's state is made from the values the terminal hands\n"
               "// (its constructor takes exactly them); the others take nothing.\n"
               "template <class Hook, class... State> Hook makeTerminalFamilyHook(const State&... state) {\n"
               "    if constexpr (std::is_constructible_v<Hook, const State&...>)\n"
               "        return Hook(state...);\n    else\n        return Hook();\n}\n\n"
               "struct TerminalFamilies {\n    template <class... State> explicit TerminalFamilies(const State&... state)\n")
    out.append("        : " + ",\n          ".join(
        f"{f.name}(makeTerminalFamilyHook<{f.hook}>(state...))" for f in members) + " {}\n\n")
    for f in members:
        out.append(f"    {f.hook} {f.name};\n")
    out.append("};\n\n// A message of one of the terminal's families to its handler: the root's own or the\n"
               "// family's hook in hooks; notTaken for another family.\n"
               "int execTerminal(TTerminalMessageHook& root, TerminalFamilies& hooks, Family family,\n"
               "                 ReceiveMessageBase* message);\n\n} // namespace families\n")
    return "".join(out)


def terminal_families_source(families):
    out = [BANNER, "#include \"tterminalmessagehook.h\"\n\n"
           "int families::execTerminal(TTerminalMessageHook& root, TerminalFamilies& hooks, Family family,\n"
           "                           ReceiveMessageBase* message) {\n    switch (family) {\n"]
    if "terminal" in families and families["terminal"].built:
        out.append("    case Family::terminal:\n        return terminal::exec(root, message);\n")
    for f in terminal_members(families):
        out.append(f"    case Family::{f.name}:\n        return {f.name}::exec(hooks.{f.name}, message);\n")
    out.append("    default:\n        return notTaken;\n    }\n}\n")
    return "".join(out)


def probe_header(families):
    built = [f for f in families.values() if f.built]
    out = [BANNER, "// Any built family's dispatch over one hook that has every handler (tests use a probe).\n\n"
           "#pragma once\n\n"]
    for f in built:
        out.append(f"#include \"family_{f.name}_dispatch.h\"\n")
    out.append("\nnamespace families {\n\n"
               "template <class Hook> int execFamily(Hook& hook, Family family, ReceiveMessageBase* message) {\n"
               "    switch (family) {\n")
    for f in built:
        out.append(f"    case Family::{f.name}:\n        return {f.name}::dispatch(hook, message);\n")
    out.append("    default:\n        return notTaken;\n    }\n}\n\n} // namespace families\n")
    return "".join(out)


def write_routing(catalogue, families_path, outdir):
    slots, families = read_families(families_path)
    rows = sorted(read_rows(catalogue, families), key=lambda row: row.id)
    os.makedirs(outdir, exist_ok=True)
    write_if_changed(os.path.join(outdir, "familyrun.h"), run_header())
    for family in families.values():
        if not family.built:
            continue
        members = [row for row in rows if row.family == family.name]
        shape = shape_of(family, slots, families)
        write_if_changed(os.path.join(outdir, f"family_{family.name}.h"),
                         family_header(family, members, shape))
        write_if_changed(os.path.join(outdir, f"family_{family.name}_dispatch.h"),
                         family_dispatch_header(family, members))
        write_if_changed(os.path.join(outdir, f"routing_{family.name}.cpp"),
                         family_routing_source(family, shape))
    for slot, members in slot_servers(slots, families):
        write_if_changed(os.path.join(outdir, f"slot_{slot}.h"), slot_header(slot, members))
        write_if_changed(os.path.join(outdir, f"routing_slot_{slot}.cpp"),
                         slot_routing_source(slot, members))
    write_if_changed(os.path.join(outdir, "terminalfamilies.h"), terminal_families_header(families))
    write_if_changed(os.path.join(outdir, "routing_terminalfamilies.cpp"),
                     terminal_families_source(families))
    write_if_changed(os.path.join(outdir, "familyprobe.h"), probe_header(families))


def main(argv):
    if len(argv) == 5 and argv[1] == "--routing":
        write_routing(argv[2], argv[3], argv[4])
        return
    if len(argv) != 6:
        sys.exit(__doc__)
    catalogue, families_path, lognames, outdir = argv[1], argv[2], argv[3], argv[4]
    chunks = int(argv[5])
    slots, families = read_families(families_path)
    rows = sorted(read_rows(catalogue, families), key=lambda row: row.id)
    extra = read_lognames(lognames, {row.id for row in rows})
    os.makedirs(outdir, exist_ok=True)
    write_if_changed(os.path.join(outdir, "messagecatalogue.h"), header(families))
    for name in enum_families(families):
        write_if_changed(os.path.join(outdir, f"messages_{name}.h"),
                         family_classes_header(name, [r for r in rows if r.family == name]))
    size = -(-len(rows) // chunks)
    for n in range(chunks):
        part = rows[n * size:(n + 1) * size]
        write_if_changed(os.path.join(outdir, f"messagecatalogue_{n:02d}.cpp"),
                         chunk_source(part))
    write_if_changed(os.path.join(outdir, "messagefactory_table.cpp"), factory_source(rows))
    write_if_changed(os.path.join(outdir, "tlogmessages_table.cpp"),
                     lognames_source(rows, extra))
    write_if_changed(os.path.join(outdir, "messagefamilies.h"), families_header(slots, families))
    write_if_changed(os.path.join(outdir, "messagefamilies_table.cpp"),
                     families_table_source(rows, families))


if __name__ == "__main__":
    main(sys.argv)
