package com.stream;

/** The frame info object the frame-pulling methods fill. */
public class TMediaFrameInfo {
    public int iPTS;
    public int iFrameFlag;
    public int iLen;
    public int Framekind;
    public int EncodeType;
    public int dwPlayPos;
    public int iVideoFrameRate;
    public int nParam1;
    public int nParam2;
    public int iVideoWidth;
    public int iVideoHeight;
    public int iAudioSampleRate;
}
