package com.korven;

/** A node of the device tree: a folder (node type 0) or a device. */
public final class DeviceNode {
    public int dwNodeId;
    public int dwParentNodeId;
    public int iNodeType;
    public int iConnMode;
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

    public boolean isDevice() {
        return iNodeType != 0;
    }

    @Override
    public String toString() {
        return (isDevice() ? "device " : "folder ") + dwNodeId + " \"" + sNodeName + "\""
                + (sDevId != null && !sDevId.isEmpty() ? " " + sDevId : "");
    }
}
