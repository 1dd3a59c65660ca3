package com.stream;

/** A frame info class of an older application: no nParam1, nParam2 or iVideoWidth. */
public class TMediaFrameInfoPartial {
    public int iPTS;
    public int iFrameFlag;
    public int iLen;
    public int Framekind;
    public int EncodeType;
    public int dwPlayPos;
    public int iVideoFrameRate;
    public int iVideoHeight;
    public int iAudioSampleRate;
}
