// tVariant: a value tagged by one type letter. 'U' undefined (nothing), 'C' text (an owned
// tString), 'N' number (double), 'D' date (a day number, long double), 'L' logical (a byte),
// 'A' list (an owned tVariantList). 'I', binary text, is stored as 'C'. Any other letter is
// kept as given and holds nothing.
//
// tVariantList: an owning array of variants; it deletes them, last first, when destroyed or
// when Destroy() is called.
#pragma once

#include "list.h"
#include "stringz.h"

class tVariantList;

class tVariant {
public:
    tVariant();
    virtual ~tVariant();
    // A variant owns its text or list; copies would free them twice.
    tVariant(const tVariant&) = delete;
    tVariant& operator=(const tVariant&) = delete;

    // Same as ValueType('U').
    virtual void setNil();

    // Releases the current value and gives the variant the letter's empty value: 'C' (and
    // 'I', stored as 'C') an empty text, 'A' an empty list, 'N' 0, 'D' day 0, 'L' false.
    void ValueType(char letter);
    char GetType() const { return type; }

    // The value of the current letter. Asking for another letter's value is a DoAssert
    // failure, never a read of the wrong union member.
    tString& AsString();
    tString const& AsString() const;
    double& AsNumber();
    double AsNumber() const;
    long double& AsDate();
    long double AsDate() const;
    unsigned char& AsLogical();
    unsigned char AsLogical() const;
    tVariantList& AsList();
    tVariantList const& AsList() const;

private:
    void release();
    void expect(char letter) const;

    char type = 'U';
    union Value {
        tString* text;
        double number;
        long double date;
        unsigned char logical;
        tVariantList* list;
    } value{};
};

class tVariantList : public tAutoArray<tVariant> {
public:
    tVariantList() = default;
};
