// The factory of message objects: one class per id of the catalogue.
#pragma once

#include "messagebase.h"

// A new message of the class that the id names, with the handle set, the class's id and
// every field at its initial value; the caller deletes it. Null for the ids 0 and 1 and
// for every id without a class. The flag bits are part of the id: 0x8074 names a class,
// 0x0074 does not.
ReceiveMessageBase* ReceiveMessageBaseFactory(vxmsg id, vxhandlec comp);
