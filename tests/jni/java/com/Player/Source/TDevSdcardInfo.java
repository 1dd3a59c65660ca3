package com.Player.Source;

/** One storage of a device (CameraGetDevStorage), as the application declares it. */
public class TDevSdcardInfo {
    public int iSerialNo;
    public int dwStorageSize;
    public int dwRemainSize;

    public TDevSdcardInfo() {
    }
}
