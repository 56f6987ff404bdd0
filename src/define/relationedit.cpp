/*
 * relationedit.cpp --
 *
 *	Editing a relation list in place. superclass, mixin, filter and
 *	variable (and their self. forms) take an optional first word saying
 *	how the list changes: -set (the default), -append, -prepend, -remove
 *	or -clear. EditRelationList works out the whole new list from the
 *	current one and the words, then hands it to the list's kind, which
 *	checks and installs it exactly as a whole list given with -set. Items
 *	kept from the current list go over as they are, so editing one item of
 *	a long list checks one item.
 */

#include "kestrumInt.h"

enum class RelationOp : int {
    SET, APPEND, PREPEND, REMOVE, CLEAR
};

static const char *const operationWords[] = {
    "-set", "-append", "-prepend", "-remove", "-clear"
};
static const int operationLengths[] = {4, 7, 8, 7, 6};
constexpr int NUM_OPERATIONS = 5;

/* ---- The operation word ------------------------------------------------- */

/* The operation a word names exactly, or -1. The second letter tells the
 * five apart, so a word is compared with one of them only, its length
 * first. */
static int
OperationIndex(
    Tcl_Obj *wordObj)
{
    const char *word = TclGetString(wordObj);
    int i;

    if (word[0] != '-') {
	return -1;
    }
    switch (word[1]) {
    case 's': i = static_cast<int>(RelationOp::SET); break;
    case 'a': i = static_cast<int>(RelationOp::APPEND); break;
    case 'p': i = static_cast<int>(RelationOp::PREPEND); break;
    case 'r': i = static_cast<int>(RelationOp::REMOVE); break;
    case 'c': i = static_cast<int>(RelationOp::CLEAR); break;
    default: return -1;
    }
    if (wordObj->length != operationLengths[i]) {
	return -1;
    }
    for (const char *p = word + 2, *q = operationWords[i] + 2; *q; p++, q++) {
	if (*p != *q) {
	    return -1;
	}
    }
    return i;
}

/*
 * ParseOperation --
 *	Reads the optional operation word. A first word that begins with "-"
 *	and is none of the five is refused, unless the list holds classes and
 *	the word names an object: then it is the first item, as before.
 *
 * Results:
 *	true with the operation and the index of the first item word, or
 *	false with a message.
 */

static bool
ParseOperation(
    const RelationKind &kind,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv,
    RelationOp *opPtr,
    int *firstPtr)
{
    *opPtr = RelationOp::SET;
    *firstPtr = 1;
    if (objc < 2 || TclGetString(objv[1])[0] != '-') {
	return true;
    }
    int index = OperationIndex(objv[1]);

    if (index >= 0) {
	*opPtr = static_cast<RelationOp>(index);
	*firstPtr = 2;
	return true;
    }
    if (kind.classItems) {
	if (DefiningObject(interp) == nullptr) {
	    return false;
	}
	if (FindObjectIn(interp, objv[1],
		DefinitionCallerNamespace(interp)) != nullptr) {
	    return true;
	}
    }
    Tcl_AppendResult(interp, "unknown operation \"", TclGetString(objv[1]),
	    "\": must be ", NULL);
    AppendNameList(interp, operationWords, NUM_OPERATIONS);
    return false;
}

/* ---- Working out the new list -------------------------------------------- */

/*
 * The items an edit works with: the words, the current list and the new
 * list, in one block. Lists of up to about sixty items need no allocation;
 * no script runs while an edit is worked out, so edits never nest and the
 * block costs the C stack once.
 */

class ItemArray {
public:
    ItemArray() : items_(inline_), capacity_(INLINE_ITEMS) {}
    ~ItemArray() {
	if (items_ != inline_) {
	    KsFree(items_);
	}
    }
    ItemArray(const ItemArray &) = delete;
    ItemArray &operator=(const ItemArray &) = delete;

    /* Makes room for capacity items, before any is filled in. */
    void Reserve(int capacity) {
	if (capacity > capacity_) {
	    if (items_ != inline_) {
		KsFree(items_);
	    }
	    items_ = static_cast<RelationItem *>(
		    KsAlloc(sizeof(RelationItem) * capacity));
	    capacity_ = capacity;
	}
    }
    RelationItem *Data() const { return items_; }
    int Capacity() const { return capacity_; }
private:
    static constexpr int INLINE_ITEMS = 128;
    RelationItem *items_;
    int capacity_;
    RelationItem inline_[INLINE_ITEMS];
};

/* Whether a name is the text name of the given length; compared from the
 * end, since names in one list mostly share their beginnings. */
static inline bool
SameName(
    Tcl_Obj *nameObj,
    const char *name,
    int length)
{
    const char *text = TclGetString(nameObj);

    if (nameObj->length != length) {
	return false;
    }
    for (int i = length - 1; i >= 0; i--) {
	if (text[i] != name[i]) {
	    return false;
	}
    }
    return true;
}

/* Whether two items are the same entry of a list of this kind. */
static bool
SameItem(
    const RelationKind &kind,
    const RelationItem &a,
    const RelationItem &b)
{
    if (kind.classItems) {
	return a.cls != nullptr && a.cls == b.cls;
    }
    if (a.name == b.name) {
	return true;
    }
    if (a.name->bytes != nullptr && b.name->bytes != nullptr
	    && a.name->length != b.name->length) {
	return false;
    }
    /* The text first: a name with no string form has no length yet. */
    const char *text = TclGetString(b.name);

    return SameName(a.name, text, b.name->length);
}

static bool
AmongItems(
    const RelationKind &kind,
    const RelationItem &item,
    const RelationItem *items,
    int n)
{
    for (int i = 0; i < n; i++) {
	if (SameItem(kind, item, items[i])) {
	    return true;
	}
    }
    return false;
}

/*
 * ItemSet --
 *	The items of one list, asked whether they hold an item. A short list
 *	is scanned; a longer one is hashed once, so an edit that gives many
 *	items to a long list stays linear in their lengths.
 */

class ItemSet {
public:
    ItemSet(const RelationKind &kind, const RelationItem *items, int n)
	    : kind_(kind), items_(items), n_(n), hashed_(n > SCAN_LIMIT) {
	if (!hashed_) {
	    return;
	}
	Tcl_InitHashTable(&table_, kind.classItems ? TCL_ONE_WORD_KEYS
		: TCL_STRING_KEYS);
	for (int i = 0; i < n; i++) {
	    const char *key = Key(items[i]);
	    int isNew;

	    if (key != nullptr) {
		Tcl_CreateHashEntry(&table_, key, &isNew);
	    }
	}
    }
    ~ItemSet() {
	if (hashed_) {
	    Tcl_DeleteHashTable(&table_);
	}
    }
    ItemSet(const ItemSet &) = delete;
    ItemSet &operator=(const ItemSet &) = delete;

    bool Contains(const RelationItem &item) {
	if (!hashed_) {
	    return AmongItems(kind_, item, items_, n_);
	}
	const char *key = Key(item);

	return key != nullptr && Tcl_FindHashEntry(&table_, key) != nullptr;
    }
private:
    static constexpr int SCAN_LIMIT = 8;

    /* A class item by its record (none while unresolved), a name by its
     * text. */
    const char *Key(const RelationItem &item) const {
	if (kind_.classItems) {
	    return reinterpret_cast<const char *>(item.cls);
	}
	return TclGetString(item.name);
    }

    const RelationKind &kind_;
    const RelationItem *items_;
    int n_;
    bool hashed_;
    Tcl_HashTable table_;
};

/*
 * WordItems --
 *	The caller's words as items. Class words are resolved quietly here
 *	(from where the definition runs), so that they can be matched against
 *	the current list; a word that names no class is left for the kind to
 *	refuse with its own message.
 */

static void
WordItems(
    const RelationKind &kind,
    Tcl_Interp *interp,
    int n,
    Tcl_Obj *const *words,
    RelationItem *items)
{
    Tcl_Namespace *nsPtr = kind.classItems
	    ? DefinitionCallerNamespace(interp) : nullptr;

    for (int i = 0; i < n; i++) {
	items[i].word = words[i];
	items[i].name = kind.classItems ? nullptr : words[i];
	items[i].cls = nullptr;
	if (kind.classItems) {
	    Object *found = FindObjectIn(interp, words[i], nsPtr);

	    items[i].cls = found != nullptr ? found->classPtr : nullptr;
	}
    }
}

/*
 * CheckRemovals --
 *	Every word given to -remove must be an item of the current list.
 *
 * Results:
 *	true, or false with "\"ITEM\" is not in the LIST list of \"OWNER\"".
 */

static bool
CheckRemovals(
    const RelationKind &kind,
    Tcl_Interp *interp,
    Object *oPtr,
    const RelationItem *given,
    int numGiven,
    const RelationItem *current,
    int numCurrent)
{
    ItemSet currentSet(kind, current, numCurrent);

    for (int i = 0; i < numGiven; i++) {
	if (!currentSet.Contains(given[i])) {
	    Tcl_AppendResult(interp, "\"", TclGetString(given[i].word),
		    "\" is not in the ", kind.listName, " list of \"",
		    TclGetString(GetObjectNameObj(interp, oPtr)), "\"", NULL);
	    return false;
	}
    }
    return true;
}

/*
 * KeepOthersThanOne --
 *	KeepOthers for one given item, the usual edit: the item's own text is
 *	fetched once and each entry costs a comparison or two, with no set to
 *	build. Entries before the first match stay where they are.
 *
 * Results:
 *	The number of items kept, and in *firstPtr the place of the first
 *	entry taken out (-1 for none). A name that matches an entry is marked
 *	kept, as that entry is: the store checked the name when it went into
 *	the list, so it moves to its new place unchecked. (A class item keeps
 *	its word, which a refusal quotes.)
 */

static int
KeepOthersThanOne(
    const RelationKind &kind,
    RelationItem *items,
    int num,
    RelationItem &item,
    int *firstPtr)
{
    int i = 0;

    *firstPtr = -1;
    if (kind.classItems) {
	if (item.cls == nullptr) {
	    return num;
	}
	while (i < num && items[i].cls != item.cls) {
	    i++;
	}
    } else {
	const char *name = TclGetString(item.name);
	int length = item.name->length;

	while (i < num && !(items[i].name == item.name
		|| SameName(items[i].name, name, length))) {
	    i++;
	}
    }
    if (i == num) {
	return num;
    }
    *firstPtr = i;
    if (!kind.classItems) {
	item.word = nullptr;
    }

    /* The rest are scanned in full: a mixin or a name may repeat. */
    int n = i;

    for (i++; i < num; i++) {
	if (!SameItem(kind, items[i], item)) {
	    items[n++] = items[i];
	}
    }
    return n;
}

/*
 * KeepOthers --
 *	Takes out of items, in place, every item that one of the given ones
 *	is; the rest keep their order.
 *
 * Results:
 *	The number of items kept; for one given item, the place of the first
 *	entry taken out in *firstPtr, as KeepOthersThanOne, and otherwise -1.
 *	One given name may be marked kept, as the entry it matches is.
 */

static int
KeepOthers(
    const RelationKind &kind,
    RelationItem *items,
    int num,
    RelationItem *given,
    int numGiven,
    int *firstPtr)
{
    if (numGiven == 1) {
	return KeepOthersThanOne(kind, items, num, given[0], firstPtr);
    }
    *firstPtr = -1;
    ItemSet givenSet(kind, given, numGiven);
    int n = 0;

    for (int i = 0; i < num; i++) {
	if (givenSet.Contains(items[i])) {
	    continue;
	}
	if (n != i) {
	    items[n] = items[i];
	}
	n++;
    }
    return n;
}

/*
 * LeavesListAsItIs --
 *	Whether an -append (atEnd) or -prepend of several items leaves the
 *	current list as it is: the given items already stand at that end in
 *	that order and nowhere else. Then the given items take the places of
 *	the entries they match, so that current is the list a store would be
 *	handed. (For one item, KeepOthersThanOne tells it as it scans.)
 */

static bool
LeavesListAsItIs(
    const RelationKind &kind,
    bool atEnd,
    RelationItem *given,
    int numGiven,
    RelationItem *current,
    int numCurrent)
{
    if (numGiven > numCurrent) {
	return false;
    }
    int numRest = numCurrent - numGiven;
    RelationItem *end = atEnd ? current + numRest : current;
    RelationItem *rest = atEnd ? current : current + numGiven;

    for (int i = 0; i < numGiven; i++) {
	if (!SameItem(kind, given[i], end[i])) {
	    return false;
	}
    }
    ItemSet givenSet(kind, given, numGiven);

    for (int i = 0; i < numRest; i++) {
	if (givenSet.Contains(rest[i])) {
	    return false;
	}
    }
    for (int i = 0; i < numGiven; i++) {
	end[i] = given[i];
    }
    return true;
}

/*
 * EditRelationList --
 *	The body of superclass, mixin, filter and variable and their self.
 *	forms: [subcommand ?operation? ?item ...?].
 *
 * Results:
 *	TCL_OK with no result, or TCL_ERROR with a message and the list as it
 *	was.
 *
 * Side effects:
 *	Those of the kind's store: the new list, its links and the epoch that
 *	makes cached chains stale; none for an edit that leaves the list as
 *	it is.
 */

int
EditRelationList(
    const RelationKind &kind,
    ClientData clientData,
    Tcl_Interp *interp,
    int objc,
    Tcl_Obj *const *objv)
{
    RelationOp op;
    int first;

    if (!ParseOperation(kind, interp, objc, objv, &op, &first)) {
	return TCL_ERROR;
    }
    int numGiven = objc - first;

    if (op == RelationOp::SET && numGiven < kind.minItems) {
	Tcl_WrongNumArgs(interp, first, objv, kind.usage);
	return TCL_ERROR;
    }
    if (op == RelationOp::CLEAR && numGiven > 0) {
	Tcl_WrongNumArgs(interp, first, objv, nullptr);
	return TCL_ERROR;
    }
    Object *oPtr = DefiningObject(interp);

    if (oPtr == nullptr) {
	return TCL_ERROR;
    }
    if (kind.refuse != nullptr && kind.refuse(interp, oPtr)) {
	return TCL_ERROR;
    }
    bool objectTarget = !kind.alwaysClass
	    && (PTR2INT(clientData) != 0 || oPtr->classPtr == nullptr);

    /*
     * The words, then (for an edit) the current list right behind them,
     * then room for the words once more: each edit is worked out in place,
     * the current list losing the items given before the words go at
     * either end. The current list is read straight into the block when it
     * fits, and counted first only when it does not.
     */

    ItemArray block;

    if (op == RelationOp::SET) {
	block.Reserve(numGiven);
	WordItems(kind, interp, numGiven, objv + first, block.Data());
	return kind.store(interp, oPtr, objectTarget, numGiven, block.Data());
    }
    block.Reserve(2 * numGiven);
    int room = block.Capacity() - 2 * numGiven;
    int numCurrent = kind.read(oPtr, objectTarget, block.Data() + numGiven,
	    room);

    if (numCurrent > room) {
	block.Reserve(2 * numGiven + numCurrent);
	kind.read(oPtr, objectTarget, block.Data() + numGiven, numCurrent);
    }
    RelationItem *given = block.Data();
    RelationItem *current = given + numGiven;

    WordItems(kind, interp, numGiven, objv + first, given);
    if (numCurrent == 0 && op != RelationOp::REMOVE) {
	/* Adding to an empty list gives the items as they stand. */
	return kind.store(interp, oPtr, objectTarget, numGiven, given);
    }
    if (op == RelationOp::REMOVE && !CheckRemovals(kind, interp, oPtr, given,
	    numGiven, current, numCurrent)) {
	return TCL_ERROR;
    }

    /*
     * An -append or -prepend of what already stands at that end moves
     * nothing, so nothing is stored and no cached chain goes stale: a
     * package that makes sure of its mixin each time it loads costs a
     * scan. Only what would refuse the list itself is checked.
     */

    bool atEdge = (op == RelationOp::APPEND || op == RelationOp::PREPEND);
    bool atEnd = (op == RelationOp::APPEND);
    RelationItem *unchanged = nullptr;
    int kept = 0;

    if (atEdge && numGiven != 1 && LeavesListAsItIs(kind, atEnd, given,
	    numGiven, current, numCurrent)) {
	unchanged = current;
    } else if (op != RelationOp::CLEAR) {
	int firstTaken;

	kept = KeepOthers(kind, current, numCurrent, given, numGiven,
		&firstTaken);
	if (atEdge && numGiven == 1 && kept == numCurrent - 1
		&& firstTaken == (atEnd ? kept : 0)) {
	    if (atEnd) {
		current[kept] = given[0];
	    }
	    unchanged = atEnd ? current : given;
	}
    }
    if (unchanged != nullptr) {
	return (kind.refuseAgain != nullptr
		&& kind.refuseAgain(interp, numCurrent, unchanged))
		? TCL_ERROR : TCL_OK;
    }
    switch (op) {
    case RelationOp::APPEND:
	for (int i = 0; i < numGiven; i++) {
	    current[kept + i] = given[i];
	}
	return kind.store(interp, oPtr, objectTarget, kept + numGiven,
		current);
    case RelationOp::PREPEND:
	return kind.store(interp, oPtr, objectTarget, numGiven + kept, given);
    default:
	return kind.store(interp, oPtr, objectTarget, kept, current);
    }
}
