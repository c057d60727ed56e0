/*
 * Group layout for panels: a GROUP keeps panel items (and other groups) of
 * one panel together, laid out as they stand, in a row, in a column or in a
 * grid, and optionally anchored to another object of the panel.
 *
 *   Group g = xv_create(panel, GROUP,
 *                       GROUP_TYPE, GROUP_COLUMN,
 *                       GROUP_MEMBERS, label, slider, NULL,
 *                       GROUP_COLUMN_ALIGNMENT, GROUP_VERTICAL_CENTERS,
 *                       GROUP_VERTICAL_SPACING, 4,
 *                       NULL);
 *
 * Without XV_X / XV_Y the group stands where its first member stands; the
 * members follow from there.  Setting XV_X / XV_Y moves the whole group.
 * GROUP_NONE keeps the members' own places relative to the first member.
 */
#ifndef GROUP_H
#define GROUP_H

#include <xview/xview.h>

#define GROUP (&xv_group_pkg)

typedef enum { GROUP_NONE = 0, GROUP_ROW = 1, GROUP_COLUMN = 2, GROUP_ROWCOLUMN = 3 } Group_type;

/* Row alignment: how the members of a row line up vertically. */
#define GROUP_TOP_EDGES          0
#define GROUP_HORIZONTAL_CENTERS 1
#define GROUP_BOTTOM_EDGES       2
/* Column alignment: how the members of a column line up horizontally. */
#define GROUP_LEFT_EDGES         0
#define GROUP_VERTICAL_CENTERS   1
#define GROUP_RIGHT_EDGES        2
/* Column alignment on the start of the members' values (after their labels). */
#define GROUP_LABELS             3

/* Compass points of a box for anchoring. */
typedef enum {
    GROUP_NORTHWEST = 0, GROUP_NORTH = 1, GROUP_NORTHEAST = 2,
    GROUP_WEST = 3, GROUP_CENTER = 4, GROUP_EAST = 5,
    GROUP_SOUTHWEST = 6, GROUP_SOUTH = 7, GROUP_SOUTHEAST = 8
} Group_point;

enum {
    GROUP_TYPE               = XV_ATTR(XV_AG_GROUP, 1, XV_AT_INT),
    GROUP_MEMBERS            = XV_ATTR(XV_AG_GROUP, 2, XV_AT_PTRLIST), /* get: Xv_opaque* ending in XV_NULL */
    GROUP_ROWS               = XV_ATTR(XV_AG_GROUP, 3, XV_AT_INT),
    GROUP_COLUMNS            = XV_ATTR(XV_AG_GROUP, 4, XV_AT_INT),
    GROUP_HORIZONTAL_SPACING = XV_ATTR(XV_AG_GROUP, 5, XV_AT_INT),
    GROUP_VERTICAL_SPACING   = XV_ATTR(XV_AG_GROUP, 6, XV_AT_INT),
    GROUP_ROW_ALIGNMENT      = XV_ATTR(XV_AG_GROUP, 7, XV_AT_INT),
    GROUP_COLUMN_ALIGNMENT   = XV_ATTR(XV_AG_GROUP, 8, XV_AT_INT),
    GROUP_ANCHOR_OBJ         = XV_ATTR(XV_AG_GROUP, 9, XV_AT_PTR),
    GROUP_ANCHOR_POINT       = XV_ATTR(XV_AG_GROUP, 10, XV_AT_INT),
    GROUP_REFERENCE_POINT    = XV_ATTR(XV_AG_GROUP, 11, XV_AT_INT),
    GROUP_HORIZONTAL_OFFSET  = XV_ATTR(XV_AG_GROUP, 12, XV_AT_INT),
    GROUP_VERTICAL_OFFSET    = XV_ATTR(XV_AG_GROUP, 13, XV_AT_INT),
    GROUP_LAYOUT             = XV_ATTR(XV_AG_GROUP, 14, XV_AT_INT),    /* lay out again now */
    GROUP_PARENT             = XV_ATTR(XV_AG_GROUP, 15, XV_AT_PTR),    /* get: a member's group */
    GROUP_REPLACE_MEMBER     = XV_ATTR(XV_AG_GROUP, 16, XV_AT_PTRLIST) /* old, new, NULL */
};

#define GROUP_DEFAULT_SPACING 10

#endif
