// What the connection and stream files share.
#pragma once

#include "harlune/Packages/H2/H2Conn.h"

constexpr HRESULT32 H2_OK = HRLN_RESULT(ST_OK, MODULE_H2);
constexpr HRESULT32 H2_IO_AGAIN = HRLN_RESULT(ST_CALL_AGAIN, MODULE_H2);
constexpr HRESULT32 H2_QUEUE_EMPTY = HRLN_RESULT(ST_HANDLED, MODULE_H2);
constexpr HRESULT32 H2_IGNORED = HRLN_RESULT(ST_IGNORED, MODULE_H2);
constexpr HRESULT32 H2_NO_MEMORY = HRLN_RESULT(ST_NO_MEMORY, MODULE_H2);
constexpr HRESULT32 H2_PROTOCOL_ERROR = HRLN_RESULT(ST_H2_PROTOCOL, MODULE_H2);
constexpr HRESULT32 H2_INTERNAL_ERROR = HRLN_RESULT(ST_H2_INTERNAL, MODULE_H2);
// The connection is gone (GOAWAY from the peer): nothing more to do with it.
constexpr HRESULT32 H2_GONE = HRLN_RESULT(ST_ALREADY_DONE, MODULE_H2);

HRLN_H2_Stream* HRLN_H2_FindStream(HRLN_H2_Conn* a_pConn, uint32_t a_unSID);
// The first a_unBytes of the input are handled: the bytes read ahead begin the next frame.
void HRLN_H2_TakeIn(HRLN_H2_Conn* a_pConn, uint32_t a_unBytes);
// The current frame (its header read, its payload in) is handled.
void HRLN_H2_FrameDone(HRLN_H2_Conn* a_pConn);
// One frame of the kind spent from the connection's budget: ENHANCE_YOUR_CALM
// (logged) when it is used up.
HRESULT32 HRLN_H2_SpendBudget(HRLN_H2_Conn* a_pConn, HRLN_H2_BudgetKind a_kind);
// Remembers a stream the server reset before its client ended it, with the
// receive window the client may still fill.
void HRLN_H2_MarkReset(HRLN_H2_Conn* a_pConn, uint32_t a_unSID, int32_t a_nRecvWindow);
// The mark of such a stream, or null.
HRLN_H2_ResetMark* HRLN_H2_FindReset(HRLN_H2_Conn* a_pConn, uint32_t a_unSID);
// a_unBytes of the stream moved between the server and its client (request
// body received, answer taken by the socket): they count at the stream's pace,
// and they are work of the connection only while the stream keeps that pace.
void HRLN_H2_StreamMoved(HRLN_H2_Stream* a_pStream, uint32_t a_unBytes);
// The same at a_unNow without telling the connection: whether the stream keeps its pace.
bool HRLN_H2_PaceMoved(HRLN_H2_Stream* a_pStream, uint32_t a_unBytes, uint32_t a_unNow);
// Tells the request layer the stream is gone and frees the record.
void HRLN_H2_DropStream(HRLN_H2_Stream** a_ppStream);
// Asks for a write event when a stream waits and both windows are open.
void HRLN_H2_WakeWriters(HRLN_H2_Conn* a_pConn);
// The stream's DATA frame at the end of the queue, unsent and not ending the
// stream, or null: the stream's next bytes join it (an answer written in
// pieces leaves in one frame). *a_punRoom: the payload bytes it may still
// take (a staged frame only while it ends the socket event's batch); it may
// always take END_STREAM.
HRLN_H2_Frame* HRLN_H2_OpenDataFrame(HRLN_H2_Conn* a_pConn, const HRLN_H2_Stream* a_pStream, uint32_t* a_punRoom);
// Appends bytes within that room; with a_bEnd the frame ends the stream.
void HRLN_H2_GrowDataFrame(HRLN_H2_Conn* a_pConn, HRLN_H2_Frame* a_pFrame, const void* a_pvData, uint32_t a_unLength, bool a_bEnd);
HRESULT32 HRLN_H2_HandleHeaders(HRLN_H2_Conn* a_pConn, const HRLN_H2_FrameView& a_view);
HRESULT32 HRLN_H2_HandleContinuation(HRLN_H2_Conn* a_pConn, const HRLN_H2_FrameView& a_view);
HRESULT32 HRLN_H2_HandleData(HRLN_H2_Conn* a_pConn, const HRLN_H2_FrameView& a_view);
