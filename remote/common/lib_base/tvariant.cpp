/*
 * Stores one value in a union tagged by a letter. ValueType is the only way to change the letter,
 * and it always releases the old value first. The As accessors check the letter with expect() and
 * then hand out references into the union. The destructor and setNil both go through release(),
 * which frees an owned text or list.
 */
#include "tvariant.h"

#include "vxbase.h"

tVariant::tVariant() = default;

tVariant::~tVariant() {
    release();
}

void tVariant::setNil() {
    ValueType('U');
}

void tVariant::release() {
    // Only 'C' and 'A' own heap objects. Afterwards the letter is 'U' and the union is zeroed
    // through its date member, so a repeated release deletes nothing.
    if (type == 'C')
        delete value.text;
    else if (type == 'A')
        delete value.list;
    type = 'U';
    value.date = 0;
}

void tVariant::ValueType(char letter) {
    // Released first and left as 'U', so a failing allocation below leaves a valid variant.
    release();
    switch (letter) {
    case 'C':
    case 'I':
        value.text = new tString();
        type = 'C';
        break;
    case 'A':
        value.list = new tVariantList();
        type = 'A';
        break;
    case 'N':
        value.number = 0;
        type = 'N';
        break;
    case 'D':
        value.date = 0;
        type = 'D';
        break;
    case 'L':
        value.logical = 0;
        type = 'L';
        break;
    default:
        // Unknown letters hold no object, so release() deletes nothing for them.
        type = letter;
        break;
    }
}

void tVariant::expect(char letter) const {
    // DoAssert throws a tAssertException pointer, so on a mismatch the accessor never reaches its
    // return.
    if (type != letter)
        DoAssert(__FILE__, __LINE__, nullptr, 0);
}

tString& tVariant::AsString() {
    expect('C');
    return *value.text;
}

tString const& tVariant::AsString() const {
    expect('C');
    return *value.text;
}

double& tVariant::AsNumber() {
    expect('N');
    return value.number;
}

double tVariant::AsNumber() const {
    expect('N');
    return value.number;
}

long double& tVariant::AsDate() {
    expect('D');
    return value.date;
}

long double tVariant::AsDate() const {
    expect('D');
    return value.date;
}

unsigned char& tVariant::AsLogical() {
    expect('L');
    return value.logical;
}

unsigned char tVariant::AsLogical() const {
    expect('L');
    return value.logical;
}

tVariantList& tVariant::AsList() {
    expect('A');
    return *value.list;
}

tVariantList const& tVariant::AsList() const {
    expect('A');
    return *value.list;
}
