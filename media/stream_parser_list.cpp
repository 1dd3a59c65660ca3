// The record lists of the stream parsers: CPtrVect (a linked list of untyped pointers that
// keeps its removed nodes for reuse), CFrameStack (a first-in first-out queue on it) and
// CFrameList (the free and data queues of frame records).
#include <new>

#include "media/stream_parser.h"

// The head node is a sentinel with no data, and m_pTail points at it while the list is empty, so
// every linked node has a non-null pPrev.
CPtrVect::CPtrVect() {
  m_tHead.pPrev = nullptr;
  m_tHead.pNext = nullptr;
  m_tHead.pData = nullptr;
  m_pTail = &m_tHead;
}

CPtrVect::CPtrVect(bool owns, void (*freeFn)(void*)) : CPtrVect() {
  m_bOwns = owns;
  m_pFree = freeFn;
}

// RemoveAll moves each node to the spare chain, so the spares are deleted only after it.
CPtrVect::~CPtrVect() {
  RemoveAll();
  while (m_pSpare) {
    Node* n = m_pSpare;
    m_pSpare = n->pNext;
    delete n;
  }
}

// The old data is released under the old ownership settings before the new ones take effect.
void CPtrVect::Init(bool owns, void (*freeFn)(void*)) {
  RemoveAll();
  m_bOwns = owns;
  m_pFree = freeFn;
}

void CPtrVect::Release(void* p) {
  if (m_bOwns && m_pFree && p) m_pFree(p);
}

// A spare node left by Unlink is reused before a new one is allocated.
CPtrVect::Node* CPtrVect::NewNode(void* p) {
  Node* n = m_pSpare;
  if (n)
    m_pSpare = n->pNext;
  else
    n = new Node;
  n->pPrev = nullptr;
  n->pNext = nullptr;
  n->pData = p;
  return n;
}

// Takes n out of the chain and keeps it as a spare.
void CPtrVect::Unlink(Node* n) {
  // pPrev is never null here because the sentinel comes before the first node.
  n->pPrev->pNext = n->pNext;
  if (n->pNext)
    n->pNext->pPrev = n->pPrev;
  else
    m_pTail = n->pPrev;
  --m_iCount;
  n->pData = nullptr;
  n->pPrev = nullptr;
  // The node goes to the front of the spare chain; its data is not released here.
  n->pNext = m_pSpare;
  m_pSpare = n;
}

// Walks from the first node, so finding index i takes i steps; an index out of range gives null.
CPtrVect::Node* CPtrVect::NodeAt(int i) const {
  if (i < 0 || i >= m_iCount) return nullptr;
  Node* n = m_tHead.pNext;
  while (i-- > 0) n = n->pNext;
  return n;
}

int CPtrVect::Append(void* p) {
  Node* n = NewNode(p);
  n->pPrev = m_pTail;
  m_pTail->pNext = n;
  m_pTail = n;
  ++m_iCount;
  return 1;
}

int CPtrVect::AppendFirst(void* p) {
  Node* n = NewNode(p);
  n->pPrev = &m_tHead;
  n->pNext = m_tHead.pNext;
  if (n->pNext)
    n->pNext->pPrev = n;
  else
    m_pTail = n;
  m_tHead.pNext = n;
  ++m_iCount;
  return 1;
}

int CPtrVect::InsertElementAt(int i, void* p) {
  // On an empty list only index 0 is accepted; on a non-empty one, an index equal to the count
  // fails, so Append is the way to add at the end.
  if (m_iCount == 0) return i == 0 ? AppendFirst(p) : 0;
  Node* at = NodeAt(i);
  if (!at) return 0;
  Node* n = NewNode(p);
  n->pPrev = at->pPrev;
  n->pNext = at;
  at->pPrev->pNext = n;
  at->pPrev = n;
  ++m_iCount;
  return 1;
}

void* CPtrVect::GetElementAt(int i) const {
  Node* n = NodeAt(i);
  return n ? n->pData : nullptr;
}

int CPtrVect::SetElementAt(int i, void* p) {
  Node* n = NodeAt(i);
  if (!n) return 0;
  void* old = n->pData;
  n->pData = p;
  // Storing the same pointer again must not free it.
  if (old != p) Release(old);
  return 1;
}

int CPtrVect::SetElementAtEx(int i, void* p, void** old) {
  Node* n = NodeAt(i);
  if (!n) return 0;
  if (old) *old = n->pData;
  n->pData = p;
  return 1;
}

void* CPtrVect::RemoveElementAt(int i) {
  Node* n = NodeAt(i);
  if (!n) return nullptr;
  void* p = n->pData;
  Unlink(n);
  // An owning list with a free function frees the data, so the caller gets null instead of it.
  if (m_bOwns && m_pFree) {
    Release(p);
    return nullptr;
  }
  return p;
}

int CPtrVect::Find(void* p, void** found, int (*compare)(void*, void*)) const {
  int i = 0;
  for (Node* n = m_tHead.pNext; n; n = n->pNext, ++i) {
    // A compare function signals a match by returning 0; without one, pointers are compared.
    if (compare ? compare(n->pData, p) == 0 : n->pData == p) {
      if (found) *found = n->pData;
      return i;
    }
  }
  return -1;
}

int CPtrVect::FindIndex(void* p) const { return Find(p, nullptr, nullptr); }

void CPtrVect::RemoveAll() {
  while (Node* n = m_tHead.pNext) {
    void* p = n->pData;
    Unlink(n);
    Release(p);
  }
}

CFrameList::CFrameList() {
  // Ten records are made ready so the first frames need no allocation.
  for (int i = 0; i < 10; ++i) m_tFreeList.push(new STREAM_FRAME_INFO());
}

CFrameList::~CFrameList() {
  while (void* p = m_tDataList.pop()) delete static_cast<STREAM_FRAME_INFO*>(p);
  while (void* p = m_tFreeList.pop()) delete static_cast<STREAM_FRAME_INFO*>(p);
}

STREAM_FRAME_INFO* CFrameList::GetFreeNote() {
  // A null pop means the free queue is empty, and a fresh record is allocated.
  if (void* p = m_tFreeList.pop()) return static_cast<STREAM_FRAME_INFO*>(p);
  return new STREAM_FRAME_INFO();
}

void CFrameList::AddToFreeList(STREAM_FRAME_INFO* p) {
  if (p) m_tFreeList.push(p);
}

void CFrameList::AddToDataList(STREAM_FRAME_INFO* p) {
  if (p) m_tDataList.push(p);
}

STREAM_FRAME_INFO* CFrameList::GetDataNote() { return static_cast<STREAM_FRAME_INFO*>(m_tDataList.pop()); }

// Records go back to the free queue with their contents unchanged.
void CFrameList::Reset() {
  while (void* p = m_tDataList.pop()) m_tFreeList.push(p);
}
