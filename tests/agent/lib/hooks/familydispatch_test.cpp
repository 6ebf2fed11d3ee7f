// The generated dispatch over every id: each built family's dispatch reaches exactly the
// classes of its family (the ones its canExec takes), and no id is taken by two servers, so
// "the first fixed sub-hook in the terminal's order that takes the id" is the only one.
#include "familyprobe.h"

#include "receivemessagebasefactory.h"
#include "tarchivehook.h"
#include "tcomponentfactoryhook.h"
#include "texecinclienthook.h"
#include "tfileio.h"
#include "tfilemanagerhook.h"
#include "tgraphicprinthook.h"
#include "thsmhook.h"
#include "thttphook.h"
#include "tlibmanager.h"
#include "tmethodhook.h"
#include "tnanfor.h"
#include "tprinterhook.h"
#include "tprofilehook.h"
#include "tprogramhook.h"
#include "tsocketclienthook.h"
#include "tsystemhook.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

namespace {

using families::Family;

// A hook with a handler for every class: notes the class it was handed.
struct Probe {
    // Instantiated once per message class by the family dispatch. It records that class's
    // messageId, so the test can tell which handler was chosen. It returns 1 so that a taken
    // message can be told apart from families::notTaken.
    template <class Message> int exec(Message*) {
        reached = Message::messageId;
        return 1;
    }
    // -1 means no handler ran; a reached id is an unsigned short, so it is always 0 or more.
    int reached = -1;
};

// 0x10000 is 65536, one past the largest unsigned short, so the id loops cover every id from 0 to
// 65535.
constexpr unsigned kIds = 0x10000;

// Crosses every id with every family index. For each pair it checks three things: whether the
// probe ran, what execFamily returned, and, for the families listed in canExecOf, whether canExec
// agrees.
TEST(FamilyDispatch, ABuiltFamilyReachesAHandlerExactlyForTheIdsItsCanExecTakes) {
    // The canExec of each built family's hook class.
    const std::map<Family, std::function<bool(unsigned short)>> canExecOf = {
        {Family::profile, TProfileHook::canExec},
        {Family::fileio, TFileIO::canExec},
        {Family::archive, TArchiveHook::canExec},
        {Family::nanfor, TNanFor::canExec},
        {Family::system, TSystemHook::canExec},
        {Family::method, TMethodHook::canExec},
        {Family::program, TProgramHook::canExec},
        {Family::execinclient, TExecInClientHook::canExec},
        {Family::graphicprint, TGraphicPrintHook::canExec},
        {Family::printer, TPrinterHook::canExec},
        {Family::componentfactory, TComponentFactoryHook::canExec},
        {Family::socket, TSocketClientHook::canExec},
        {Family::http, THttpHook::canExec},
        {Family::hsm, THsmHook::canExec},
        {Family::plugin, TLibManager::canExec},
    };
    for (unsigned id = 0; id < kIds; ++id) {
        // Owns whatever the factory built; the pointer is null when the id names no message class.
        std::unique_ptr<ReceiveMessageBase> message(
            ReceiveMessageBaseFactory(static_cast<vxmsg>(id), 1));
        const Family own = families::familyOf(static_cast<unsigned short>(id));
        if (!message) {
            // An id with no class must belong to no family; the test stops at the first id that
            // breaks this.
            ASSERT_EQ(own, Family::none) << id;
            continue;
        }
        for (std::size_t n = 0; n < families::familyCount; ++n) {
            // Treats each index from 0 to familyCount-1 as a Family value, so the loop covers the
            // enumerators numbered that way.
            const auto family = static_cast<Family>(n);
            Probe probe;
            // A fresh probe for each family keeps a hit from an earlier family from leaking into
            // this check.
            const int result = families::execFamily(probe, family, message.get());
            const bool reached = probe.reached >= 0;
            // Only the id's own family may reach a handler, and only when that family is built.
            // For an id whose family is not built, no family reaches one at all.
            ASSERT_EQ(reached, family == own && families::isBuilt(family))
                << "id " << id << ", family " << families::familyName(family);
            if (reached) {
                // Reaching some handler is not enough: it must be the handler of this id's class,
                // not another class of the same family.
                ASSERT_EQ(probe.reached, static_cast<int>(id));
                ASSERT_EQ(result, 1);
            } else {
                ASSERT_EQ(result, families::notTaken);
            }
            // Families missing from canExecOf are skipped. For the rest, canExec must match
            // dispatch both ways: it takes the id exactly when the probe was reached.
            auto canExec = canExecOf.find(family);
            if (canExec != canExecOf.end()) {
                ASSERT_EQ(canExec->second(static_cast<unsigned short>(id)), reached)
                    << "id " << id << ", family " << families::familyName(family);
            }
        }
    }
}

TEST(FamilyDispatch, NoIdIsTakenByTwoServers) {
    // The loop below treats this array's order as the terminal's order of fixed sub-hooks, so
    // reordering it changes which slot counts as first.
    constexpr families::Slot slots[] = {
        families::Slot::ComponentFactory, families::Slot::Hsm,          families::Slot::LibManager,
        families::Slot::FileManager,      families::Slot::GraphicPrint, families::Slot::NanFor,
        families::Slot::Printer};
    // Fails at compile time if a slot is added to families::Slot but not listed here.
    static_assert(std::size(slots) == families::slotCount);
    for (unsigned id = 0; id < kIds; ++id) {
        const auto messageId = static_cast<unsigned short>(id);
        const Family family = families::familyOf(messageId);
        const families::Server server = families::servedBy(family);
        // An id served by the terminal itself counts as one taker before any slot is checked. If a
        // slot also takes it, takers becomes 2 and the check below fails.
        int takers = server.kind == families::ServerKind::terminal ? 1 : 0;
        // Family::unchanged likewise counts as a taker of its own, so a slot that also takes such
        // an id is caught.
        takers += family == Family::unchanged ? 1 : 0;
        bool firstInOrderFound = false;
        for (families::Slot slot : slots) {
            if (!families::slotTakes(slot, messageId))
                continue;
            ++takers;
            // The first slot in the terminal's order that takes the id is the family's.
            if (!firstInOrderFound) {
                // The first slot that takes the id must be the one servedBy names. Any later taker
                // has already pushed takers past 1.
                ASSERT_TRUE(server.kind == families::ServerKind::slot && server.slot == slot) << id;
            }
            firstInOrderFound = true;
        }
        // For example, a terminal-served id that the Printer slot also takes gives takers = 2 and
        // fails here.
        ASSERT_LE(takers, 1) << "id " << id << " is taken twice";
        // The slot hooks that exist answer as their slot does.
        ASSERT_EQ(TFileManagerHook::canExec(messageId),
                  families::slotTakes(families::Slot::FileManager, messageId));
        // Each slot hook's own canExec is compared with slotTakes for every id, so a hook's view
        // and its slot's view cannot drift apart.
        ASSERT_EQ(TNanFor::canExec(messageId),
                  families::slotTakes(families::Slot::NanFor, messageId));
        ASSERT_EQ(TGraphicPrintHook::canExec(messageId),
                  families::slotTakes(families::Slot::GraphicPrint, messageId));
        ASSERT_EQ(TPrinterHook::canExec(messageId),
                  families::slotTakes(families::Slot::Printer, messageId));
        ASSERT_EQ(TComponentFactoryHook::canExec(messageId),
                  families::slotTakes(families::Slot::ComponentFactory, messageId));
        ASSERT_EQ(THsmHook::canExec(messageId),
                  families::slotTakes(families::Slot::Hsm, messageId));
        ASSERT_EQ(TLibManager::canExec(messageId),
                  families::slotTakes(families::Slot::LibManager, messageId));
    }
}

} // namespace
