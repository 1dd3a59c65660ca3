package com.stream;

/** A node of the device tree. */
public class TFileListNode {
    public int dwNodeId;
    public int iConnMode;
    public int dwParentNodeId;
    public int iNodeType;
    public int ucNodeKind;
    public String sNodeName;
    public String sDevId;
    public int ucIfPtz;
    public int ucIfVocTalk;
    public int ucIfArming;
    public int ucIfLongLat;
    public int ucDevState;
    public int bIfRecording;
    public int dwLongitude;
    public int dwLatitude;
    public byte[] ucDevPopTable;
    public int iDevPopNum;
    public int iPromptId;
}
