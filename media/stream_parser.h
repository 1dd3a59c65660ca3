// Stream parsers: the frame record, the record lists and the abstract StreamParser with the
// base feeding algorithm that cuts a byte stream into frames.
//
// A parser is fed pieces of a stream of any size (ParseData) and hands out the frames that the
// pieces completed (GetNextFrame, GetNextKeyFrame). It never allocates or frees the working
// buffer it is given (at least NPC_D_STREAM_WORK_BUF_SIZE bytes): bytes that must wait for the
// next piece (a partial frame, a partial header, the tail of a piece) are kept there. A frame
// handed out points into the caller's piece or into the working buffer, so its pointers are
// valid only until the next ParseData or Reset: a caller fetches the frames of a piece before
// feeding the next one (frames not fetched by then are dropped).
//
// Records are recycled through a CFrameList; after warm-up nothing is allocated per frame.
// A record's fields that its format does not give read 0 (records are cleared when reused).
// The parsers are single-threaded objects: one thread feeds and fetches.
//
// The parsers stay inside the core library: nothing in the shared object exports them.
#ifndef KORVEN_MEDIA_STREAM_PARSER_H
#define KORVEN_MEDIA_STREAM_PARSER_H

#include <cstdint>

// Size the working buffer lent to a parser must have at least.
constexpr int64_t NPC_D_STREAM_WORK_BUF_SIZE = 528200;
// Held bytes plus a new piece reaching this count drop the held bytes.
constexpr int64_t NPC_D_STREAM_HELD_LIMIT = 528197;
// A frame missing more bytes than this when its piece ends is given up.
constexpr int64_t NPC_D_STREAM_MAX_MISSING = 264097;

// Frame types.
constexpr int32_t NPC_D_STREAM_TYPE_VIDEO = 1;
constexpr int32_t NPC_D_STREAM_TYPE_AUDIO = 2;
constexpr int32_t NPC_D_STREAM_TYPE_OTHER = 3;

// One frame. Pointers refer to the piece fed or to the parser's working buffer.
struct STREAM_FRAME_INFO {
  unsigned char* pFrameStart;  // first byte of the frame (its start code or signature)
  unsigned char* pPayload;     // first byte of the payload
  uint64_t qwFrameLen;         // header + payload + tail
  uint64_t qwPayloadLen;       // payload bytes; 0 marks a record to be thrown away
  int32_t iType;               // 1 video, 2 audio, 3 other
  uint32_t dwSubType;          // video: 0 key frame, 1 predicted, 2 the second non-key kind
  int32_t iEncodeType;         // video: 1 MPEG-4, 4 H.264, 2 and 3 further codes; audio: format code
  int64_t iYear;               // frame time: year in full
  int64_t iMonth;              // 1..12
  int64_t iDay;
  int64_t iHour;
  int64_t iMinute;
  int64_t iSecond;
  int64_t iTimeStamp;          // seconds: a local calendar time, or h*3600+m*60+s of a time code
  uint32_t dwFrameRate;
  uint32_t dwWidth;
  uint32_t dwHeight;
  uint32_t dwChannels;
  uint32_t dwBitsPerSample;
  uint32_t dwSamplesPerSec;
  uint64_t qwParam1;           // format-specific
  uint64_t qwParam2;
};

// A doubly linked list of untyped pointers with a sentinel head node. When it owns its
// elements, the free function is called on every element the list lets go of. Removed nodes
// are kept for reuse, so a list whose size stays bounded stops allocating.
class CPtrVect {
 public:
  CPtrVect();
  explicit CPtrVect(bool owns, void (*freeFn)(void*) = nullptr);
  ~CPtrVect();
  CPtrVect(const CPtrVect&) = delete;
  CPtrVect& operator=(const CPtrVect&) = delete;

  // Empties the list (freeing owned elements) and sets the ownership and free function.
  void Init(bool owns, void (*freeFn)(void*));
  int GetSize() const { return m_iCount; }
  // Both return 1.
  int Append(void* p);
  int AppendFirst(void* p);
  // Inserts before element i; into an empty list only at 0. 1, or 0 for a bad index.
  int InsertElementAt(int i, void* p);
  // Element i, or null when i is out of range.
  void* GetElementAt(int i) const;
  // Replaces element i (freeing the old one when owned). 1, or 0 for a bad index.
  int SetElementAt(int i, void* p);
  // Replaces element i and hands the old value back in *old instead of freeing it.
  int SetElementAtEx(int i, void* p, void** old);
  // Removes element i and returns it; an owned element is freed and null is returned, so
  // that no caller is handed a pointer to freed memory. Null for a bad index.
  void* RemoveElementAt(int i);
  // Index of the first element for which compare(element, p) is 0, or of the element equal to
  // p when compare is null; the element goes to *found (when given). -1 when none.
  int Find(void* p, void** found, int (*compare)(void* element, void* p)) const;
  int FindIndex(void* p) const;
  void RemoveAll();

 private:
  struct Node {
    Node* pPrev;
    Node* pNext;
    void* pData;
  };
  Node* NodeAt(int i) const;
  Node* NewNode(void* p);
  void Unlink(Node* n);
  void Release(void* p);

  Node m_tHead;  // sentinel: m_tHead.pNext is the first element
  Node* m_pTail;
  int32_t m_iCount = 0;
  bool m_bOwns = false;
  void (*m_pFree)(void*) = nullptr;
  Node* m_pSpare = nullptr;  // removed nodes, chained through pNext
};

// First in, first out queue over a CPtrVect.
class CFrameStack {
 public:
  void push(void* p) { m_tList.Append(p); }
  // Removes and returns the element pushed first; null when empty.
  void* pop() { return m_tList.GetSize() ? m_tList.RemoveElementAt(0) : nullptr; }
  void* GetElementAt(int i) const { return m_tList.GetElementAt(i); }
  int GetSize() const { return m_tList.GetSize(); }
  void RemoveAll() { m_tList.RemoveAll(); }

 private:
  CPtrVect m_tList;
};

// The free and data queues of frame records. Records are freed only when the list is destroyed.
class CFrameList {
 public:
  CFrameList();  // the free queue starts with 10 zeroed records
  virtual ~CFrameList();
  CFrameList(const CFrameList&) = delete;
  CFrameList& operator=(const CFrameList&) = delete;

  // The first free record, or a new zeroed one when none is free.
  STREAM_FRAME_INFO* GetFreeNote();
  void AddToFreeList(STREAM_FRAME_INFO* p);
  void AddToDataList(STREAM_FRAME_INFO* p);
  // The first record of the data queue, or null.
  STREAM_FRAME_INFO* GetDataNote();
  // Moves every record of the data queue to the free queue.
  void Reset();
  int GetFreeCount() const { return m_tFreeList.GetSize(); }
  int GetDataCount() const { return m_tDataList.GetSize(); }

 private:
  CFrameStack m_tFreeList;
  CFrameStack m_tDataList;
};

// The abstract parser. A format supplies CheckSign and ParseOneFrame (and, where it has one,
// CheckIfFrameValid); the base owns the buffering, the signature hunt and the record queues.
class StreamParser {
 public:
  explicit StreamParser(unsigned char* workBuf);
  virtual ~StreamParser();
  StreamParser(const StreamParser&) = delete;
  StreamParser& operator=(const StreamParser&) = delete;

  // Does the register hold one of this format's signatures (first byte in the high bits)?
  virtual int CheckSign(const unsigned& sign) = 0;
  // Parses the header behind the signature: 0 = header incomplete (nothing consumed), 1 = done.
  virtual int ParseOneFrame();
  // After a frame's bytes were skipped: do the next bytes begin a signature? 1 = valid.
  virtual int CheckIfFrameValid();
  // Feeds a piece: 0, or -1 for a null buffer or a length of 0 or less.
  virtual int ParseData(unsigned char* data, int len);
  // The next finished frame, or null.
  virtual STREAM_FRAME_INFO* GetNextFrame();
  // The next finished video key frame (with a payload), dropping the records before it; null
  // when none.
  virtual STREAM_FRAME_INFO* GetNextKeyFrame();
  // 2 does nothing; any other value drops held bytes, queued frames and the record under
  // construction, and clears the sequence number. Returns 0.
  virtual int Reset(int flag);

  // Samples per second from a rate code, and bits per sample from the record's encode type.
  static void AudioInfoOpr(STREAM_FRAME_INFO* info, const unsigned char& code);

  // Little-endian numbers of the frame headers.
  static uint32_t Le16(const unsigned char* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
  static uint32_t Le24(const unsigned char* p) { return Le16(p) | static_cast<uint32_t>(p[2]) << 16; }
  static uint32_t Le32(const unsigned char* p) { return Le24(p) | static_cast<uint32_t>(p[3]) << 24; }

 protected:
  // --- For the formats ---------------------------------------------------------------------
  // Shifts the next byte into the register.
  void ShiftSign() {
    m_dwSign = m_dwSign << 8 | *m_pReadPos++;
    --m_qwRemain;
    if (m_iSignBytes < 4) ++m_iSignBytes;
  }
  void ResetSign() {
    m_dwSign = 0xFFFFFFFFu;
    m_iSignBytes = 0;
  }
  // The validity check shared by the formats: shifts up to `width` bytes into the register and
  // fails at the first byte after which the shifted bytes are no prefix of any of the signs
  // (compared by their top `width` bytes). Running out of bytes counts as valid.
  int CheckSignPrefix(const uint32_t* signs, int count, int width = 4);
  // Applies the sequence-gap rule to a predicted frame numbered seq; wrap256 lets 255 be followed
  // by 0. Returns 1 when the frame is in order (the number is taken either way).
  int CheckSequence(int32_t seq, bool wrap256);
  // Fills the date fields and the time stamp (local calendar time) from a packed time: bits 0-5
  // second, 6-11 minute, 12-16 hour, 17-21 day, 22-25 month, 26-31 year - 2000.
  void SetPackedTime(STREAM_FRAME_INFO* info, uint32_t packed);
  // Reads the MPEG-4 group-of-pictures time code at code (00 00 01 B3, at least 7 bytes) into
  // the hour, minute and second fields and the time stamp.
  static void SetTimeCode(STREAM_FRAME_INFO* info, const unsigned char* code);
  // Queues the record under construction and forgets it.
  void QueueCurrent();
  // Returns the record last handed out to the free queue.
  void ReleaseHandedOut();

  CFrameList m_tFrameList;
  STREAM_FRAME_INFO* m_pCurFrame = nullptr;   // the record under construction
  STREAM_FRAME_INFO* m_pLastFrame = nullptr;  // the record last handed out
  unsigned char* m_pWorkBuf;                  // lent, never allocated or freed here
  unsigned char* m_pReadPos = nullptr;        // read position in the buffer being scanned
  int64_t m_qwRemain = 0;                     // bytes from the read position to its end
  uint32_t m_dwSign = 0xFFFFFFFFu;            // the last four bytes scanned
  int64_t m_qwMissing = 0;                    // bytes still missing from the record
  int64_t m_qwHeld = 0;                       // bytes held in the working buffer
  int32_t m_iLastSeq = 0;                     // last sequence number (0: none yet)

 private:
  int ScanLoop(bool inWorkBuf);
  // Keeps n bytes at src for the next call (copied into the working buffer unless they are
  // there already). Returns where they now are, or null when they do not fit.
  unsigned char* Keep(unsigned char* src, int64_t n, bool inWorkBuf);
  // Gives up the held bytes; a frame waiting for its missing bytes is queued with payload length 0.
  void DropHeld();
  // Moves the held bytes to the start of the working buffer.
  void Compact();
  static void Rebase(STREAM_FRAME_INFO* info, int64_t delta);

  int m_iSignBytes = 0;       // scanned bytes in the register (0..4) since it was last reset
  int64_t m_qwHeldOff = 0;    // offset of the held bytes in the working buffer
  int64_t m_qwBusyLo = 0;     // part of the working buffer a frame of this call points into
  int64_t m_qwBusyHi = 0;
  uint32_t m_dwPackedCache = 0;  // last packed time converted, and its time stamp
  int64_t m_iStampCache = 0;
  bool m_bStampCached = false;
};

#endif
