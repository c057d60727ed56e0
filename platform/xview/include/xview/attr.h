/*
 * Attribute words of the toolkit.
 *
 * Every attribute carries the shape of the value that follows it in an
 * attribute-value list, so that a list can be walked (and an attribute this
 * build does not know can be skipped) without knowing the attribute itself.
 * Attribute words are plain ints; lists end with 0 (or NULL).
 */
#ifndef XVIEW_ATTR_H
#define XVIEW_ATTR_H

typedef unsigned long Attr_attribute;
typedef Attr_attribute *Attr_avlist;

/* Shapes of the value(s) following an attribute word. */
#define XV_AT_NONE     0  /* no value */
#define XV_AT_INT      1  /* int */
#define XV_AT_PTR      2  /* Xv_opaque or any pointer */
#define XV_AT_STR      3  /* char* */
#define XV_AT_FUNC     4  /* function pointer */
#define XV_AT_STRLIST  5  /* char*, ..., NULL */
#define XV_AT_KEYPAIR  6  /* int key, Xv_opaque value (xv_get: key only) */
#define XV_AT_INTSTR   7  /* int index, char* (xv_get: index only) */
#define XV_AT_INTPTR   8  /* int index, Xv_opaque (xv_get: index only) */
#define XV_AT_INTINT   9  /* int index, int (xv_get: index only) */
#define XV_AT_PTRLIST 10  /* Xv_opaque, ..., NULL */
#define XV_AT_AVLIST  11  /* nested attribute-value list ending in 0 */
#define XV_AT_VALUE   12  /* char* for text items, int for the others */
#define XV_AT_STRINT  13  /* char*, int */
#define XV_AT_PTRSTR  14  /* Xv_opaque, char* */
#define XV_AT_INTLIST 15  /* int, ..., 0 */

#define XV_ATTR(grp, ord, shape) ((((grp) & 0x7F) << 20) | (((ord) & 0xFFF) << 8) | (shape))
#define XV_ATTR_SHAPE(a) ((int)(a) & 0xFF)

/* Attribute groups. */
#define XV_AG_GENERIC 1
#define XV_AG_WIN     2
#define XV_AG_FRAME   3
#define XV_AG_PANEL   4
#define XV_AG_ICON    5
#define XV_AG_IMAGE   6
#define XV_AG_MENU    7
#define XV_AG_NOTICE  8
#define XV_AG_CANVAS  9
#define XV_AG_GROUP  10
#define XV_AG_INIT   11

#endif
