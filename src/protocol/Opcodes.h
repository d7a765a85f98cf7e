/*
 * Names the command numbers that ProbeProtocol's methods pass to makeRequest to start a request
 * frame. The numbers are agreed with the probe, so changing one here selects another command
 * there. What follows the opcode in the frame is decided by the calling method and its field
 * layout. Answers are matched to requests by sequence byte, not by these numbers.
 */
#pragma once

#include <cstdint>

namespace kerrova::opcode {

// Request opcodes (frame byte 0). One place for every command the program sends.
constexpr uint8_t ReadFlashEntry = 2;
constexpr uint8_t ClearLog = 3;
constexpr uint8_t StartLogRead = 4;
// The setter has the lower number here and for the external temperature limits; in the other Get
// and Set pairs the getter comes first.
constexpr uint8_t SetTime = 7;
constexpr uint8_t GetTime = 8;
// One answer carries voltage, frequency and temperature, so the single-value readers use this
// opcode too.
constexpr uint8_t GetReadings = 12;
// Also sent as the synchronising exchange when a link is opened.
constexpr uint8_t GetSerialNumber = 13;
constexpr uint8_t SetSerialNumber = 14;
constexpr uint8_t GetFirmwareVersion = 15;
constexpr uint8_t GetLocation = 16;
constexpr uint8_t SetLocation = 17;
constexpr uint8_t GetVoltageLimits = 18;
constexpr uint8_t SetVoltageLimits = 19;
constexpr uint8_t GetFrequencyLimits = 20;
constexpr uint8_t SetFrequencyLimits = 21;
constexpr uint8_t GetTemperatureLimits = 22;
constexpr uint8_t SetTemperatureLimits = 23;
constexpr uint8_t GetVoltageCalibration = 24;
constexpr uint8_t SetVoltageCalibration = 25;
constexpr uint8_t GetTemperatureCalibration = 28;
constexpr uint8_t SetTemperatureCalibration = 29;
constexpr uint8_t GetVoltageMax = 30;
constexpr uint8_t GetVoltageMin = 31;
constexpr uint8_t GetFrequencyMax = 32;
constexpr uint8_t GetFrequencyMin = 33;
constexpr uint8_t GetTemperatureMax = 34;
constexpr uint8_t GetTemperatureMin = 35;
constexpr uint8_t ResetMaxMin = 36;
constexpr uint8_t GetNetworkSettings = 38;
constexpr uint8_t SetNetworkSettings = 39;
constexpr uint8_t GetNetmaskGateway = 40;
constexpr uint8_t SetNetmaskGateway = 41;
constexpr uint8_t GetDnsServer = 42;
constexpr uint8_t SetDnsServer = 43;
constexpr uint8_t GetEmailAddress1 = 45;
constexpr uint8_t SetEmailAddress1 = 46;
constexpr uint8_t GetEmailAddress2 = 47;
constexpr uint8_t SetEmailAddress2 = 48;
constexpr uint8_t GetEmailSubject = 49;
constexpr uint8_t SetEmailSubject = 50;
constexpr uint8_t GetEmailBody = 51;
constexpr uint8_t SetEmailBody = 52;
constexpr uint8_t GetSmtpServer = 53;
constexpr uint8_t SetSmtpServer = 54;
constexpr uint8_t SetSmtpServerAddress = 56;
constexpr uint8_t GetSmtpPort = 57;
constexpr uint8_t SetSmtpPort = 58;
constexpr uint8_t GetEmailOptions = 59;
constexpr uint8_t SetEmailOptions = 60;
constexpr uint8_t RewindLog = 61;
// An unanswered read is sent again with its old sequence number, so no record is skipped.
constexpr uint8_t ReadLogRecord = 62;
constexpr uint8_t RecoveryConnect = 67;
constexpr uint8_t EraseFlash = 68;
constexpr uint8_t WriteImageBlock = 69;
constexpr uint8_t VerifyImage = 70;
// The ProbeProtocol constructor withholds this opcode and the next three from trace dumps.
constexpr uint8_t GetEmailUserName = 71;
constexpr uint8_t SetEmailUserName = 72;
constexpr uint8_t GetEmailPassword = 73;
constexpr uint8_t SetEmailPassword = 74;
constexpr uint8_t SetExternalTemperatureLimits = 75;
constexpr uint8_t GetExternalTemperatureLimits = 76;
constexpr uint8_t GetExternalTemperature = 77;
constexpr uint8_t GetReplyToAddress = 78;
constexpr uint8_t SetReplyToAddress = 79;
constexpr uint8_t GetExternalTemperatureCalibration = 86;
constexpr uint8_t SetExternalTemperatureCalibration = 87;
constexpr uint8_t GetDigitalInputPolarity = 88;
constexpr uint8_t SetDigitalInputPolarity = 89;
constexpr uint8_t CommitSettings = 200;
constexpr uint8_t ResetProbe = 201;
constexpr uint8_t SuspendLogging = 204;

}  // namespace kerrova::opcode
