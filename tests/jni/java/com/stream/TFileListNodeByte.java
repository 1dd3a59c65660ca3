package com.stream;

/** A node of the device tree as applications that keep the one-byte fields as bytes declare it. */
public class TFileListNodeByte {
    public int dwNodeId;
    public int iConnMode;
    public int dwParentNodeId;
    public int iNodeType;
    public byte ucNodeKind;
    public String sNodeName;
    public String sDevId;
    public byte ucIfPtz;
    public byte ucIfVocTalk;
    public byte ucIfArming;
    public byte ucIfLongLat;
    public byte ucDevState;
    public boolean bIfRecording;
    public int dwLongitude;
    public int dwLatitude;
    public byte[] ucDevPopTable;
    public int iDevPopNum;
    public int iPromptId;
}
