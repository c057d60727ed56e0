/* The OPEN LOOK intrinsics toolkit of the video tool: widget classes,
 * resource names, constants and callback records.  The Xt calls themselves
 * (XtVaCreateManagedWidget, XtSetValues, XtAppAddWorkProc, ...) keep the
 * declarations of <X11/Intrinsic.h>; this library provides them, so that
 * the whole widget tree also lives without a display. */
#ifndef TEZ_XOL_OPENLOOK_H
#define TEZ_XOL_OPENLOOK_H

#ifndef XTSTRINGDEFINES
#define XTSTRINGDEFINES
#endif
#include <X11/Intrinsic.h>
#include <X11/StringDefs.h>
#include <X11/Shell.h>

/* Mapping goes through the toolkit, which also knows widgets without a
 * window, rather than straight to Xlib. */
#undef XtMapWidget
#undef XtUnmapWidget

#ifdef __cplusplus
extern "C" {
#endif

/* Widget classes. */
extern WidgetClass bulletinBoardWidgetClass;
extern WidgetClass controlAreaWidgetClass;
extern WidgetClass formWidgetClass;
extern WidgetClass rubberTileWidgetClass;
extern WidgetClass captionWidgetClass;
extern WidgetClass textLineWidgetClass;
extern WidgetClass textFieldWidgetClass;
extern WidgetClass textEditWidgetClass;
extern WidgetClass numericFieldWidgetClass;
extern WidgetClass staticTextWidgetClass;
extern WidgetClass abbrevMenuButtonWidgetClass;
extern WidgetClass menuButtonWidgetClass;
extern WidgetClass exclusivesWidgetClass;
extern WidgetClass nonexclusivesWidgetClass;
extern WidgetClass rectButtonWidgetClass;
extern WidgetClass oblongButtonWidgetClass;
extern WidgetClass checkBoxWidgetClass;
extern WidgetClass sliderWidgetClass;
extern WidgetClass stubWidgetClass;
extern WidgetClass drawAreaWidgetClass;
extern WidgetClass scrolledWindowWidgetClass;
extern WidgetClass dropTargetWidgetClass;
extern WidgetClass popupWindowShellWidgetClass;
extern WidgetClass noticeShellWidgetClass;
extern WidgetClass fileChooserShellWidgetClass;

/* Constants of the resources. */
#define OL_FIXEDROWS 19
#define OL_FIXEDCOLS 20
#define OL_HORIZONTAL 30
#define OL_VERTICAL 31
#define OL_BOTH 32
#define OL_NONE 33
#define OL_IN 42          /* pushpin pushed in: the window stays up */
#define OL_OUT 50         /* pushpin out: the window goes after one use */
#define OL_TEXT_EDIT 66
#define OL_TEXT_READ 67

/* Resource names that Xt itself does not define. */
#define XtNcaption "caption"
#define XtNcharsVisible "charsVisible"
#define XtNcommitCallback "commitCallback"
#define XtNcontrolArea "controlArea"
#define XtNdndTriggerCallback "dndTriggerCallback"
#define XtNeditType "editType"
#define XtNemanateWidget "emanateWidget"
#define XtNendBoxes "endBoxes"
#define XtNexposeCallback "exposeCallback"
#define XtNfontColor "fontColor"
#define XtNinputDocumentCallback "inputDocumentCallback"
#define XtNlabelImage "labelImage"
#define XtNlayoutType "layoutType"
#define XtNleftFooterString "leftFooterString"
#define XtNlowerControlArea "lowerControlArea"
#define XtNmaximumSize "maximumSize"
#define XtNmeasure "measure"
#define XtNmenuPane "menuPane"
#define XtNoutputDocumentCallback "outputDocumentCallback"
#define XtNpointerWarping "pointerWarping"
#define XtNpushpin "pushpin"
#define XtNresizeCorners "resizeCorners"
#define XtNrightFooterString "rightFooterString"
#define XtNselect "select"
#define XtNsliderMax "sliderMax"
#define XtNsliderMin "sliderMin"
#define XtNsliderMoved "sliderMoved"
#define XtNsliderValue "value"
#define XtNspace "space"
#define XtNspan "span"
#define XtNtextArea "textArea"
#define XtNunderline "underline"
#define XtNunselect "unselect"
#define XtNupperControlArea "upperControlArea"
#define XtNuseSetValCallback "useSetValCallback"
#define XtNviewHeight "viewHeight"
#define XtNviewWidth "viewWidth"
#define XtNlayoutWidth "layoutWidth"
#define XtNlayoutHeight "layoutHeight"
#ifndef XtNminimum
#define XtNminimum "minimum"
#endif
#ifndef XtNmaximum
#define XtNmaximum "maximum"
#endif
#ifndef XtNset
#define XtNset "set"
#endif
#ifndef XtNvalue
#define XtNvalue "value"
#endif

/* Call data of "sliderMoved": the new value comes first, so a callback may
 * read it as an int. */
typedef struct {
    int new_location;
    int reason;
} OlSliderMovedCallbackStruct;

/* Call data of "commitCallback" of text lines and numeric fields. */
typedef struct {
    String string;
    Boolean ok;
    int reason;
} OlTextFieldVerify;
#define OL_REASON_COMMIT 1

/* Call data of "exposeCallback" of drawing areas and stubs. */
typedef struct {
    int reason;
    XEvent *event;
    Position x, y;
    Dimension width, height;
} OlDrawAreaCallbackStruct;
#define OL_REASON_EXPOSE 2

/* Call data of the document callbacks of a file chooser. */
typedef struct {
    String directory;
    String file_name;
} OlFileChooserCallbackStruct;

/* Call data of "dndTriggerCallback" of a drop target. */
typedef struct {
    int reason;
    Widget widget;
    Window window;
    Position root_x, root_y;
    Atom selection;
    Time time;
} OlDropTargetCallbackStruct;
#define OL_REASON_DND_TRIGGER 5

void OlToolkitInitialize(XtPointer closure);

/* Drag and drop: a widget registers rectangles of its window as drop
 * sites; a drop there calls the trigger procedure, which asks the source
 * for the dropped item with XtGetSelectionValue and ends the transaction
 * with OlDnDDragNDropDone. */
typedef struct {
    Position x, y;
    Dimension width, height;
} OlDnDSiteRect, *OlDnDSiteRectPtr;
typedef struct OlDnDDropSiteRec *OlDnDDropSiteID;
typedef void (*OlDnDTMNotifyProc)(Widget widget, Window window, Position root_x, Position root_y, Atom selection,
                                  Time timestamp, OlDnDDropSiteID site, XtPointer closure);
OlDnDDropSiteID OlDnDRegisterWidgetDropSite(Widget widget, OlDnDSiteRectPtr rects, unsigned int num_rects,
                                            OlDnDTMNotifyProc trigger, Boolean on_interest, XtPointer closure);
Boolean OlDnDUpdateDropSiteGeometry(OlDnDDropSiteID site, OlDnDSiteRectPtr rects, unsigned int num_rects);
Boolean OlDnDSetDropSiteInterest(OlDnDDropSiteID site, Boolean on);
void OlDnDDestroyDropSite(OlDnDDropSiteID site);
void OlDnDDragNDropDone(Widget widget, Atom selection, Time timestamp);

#ifdef __cplusplus
}
#endif
#endif
