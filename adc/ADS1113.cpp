// ADS1113 converter driver. The ADS1113 is the single-channel member of its family: no multiplexer and
// no programmable gain, so its full scale is always +-2.048 V and the gain field of the configuration
// register has no effect.
#include "ADS1113.h"

#include "DEV_Config.h"
#include "bit_field.h"

namespace {

constexpr std::uint8_t ADS1113_ADDRESS = 0x48;

constexpr std::uint8_t REG_CONVERSION = 0x00;        // latest result, 16-bit two's complement
constexpr std::uint16_t   CONVERSION_SIGN = bit(15);
constexpr std::uint16_t   CONVERSION_MAGNITUDE = genmask(14, 0);
constexpr std::uint8_t REG_CONFIG = 0x01;
constexpr std::uint16_t   CONFIG_OS = bit(15);                  // write 1: start a single conversion
constexpr std::uint16_t   CONFIG_PGA_MASK = genmask(11, 9);     // not used by the ADS1113
constexpr std::uint16_t   CONFIG_MODE_SINGLE_SHOT = bit(8);     // 0: continuous conversion
constexpr std::uint16_t   CONFIG_DR_MASK = genmask(7, 5);       // data rate, 8 to 860 samples/s
constexpr unsigned          DR_860_SPS = 0b111;

// Continuous conversion at the highest rate, every other bit 0; the chip keeps the newest result in
// the conversion register, so a read never waits. This is the 0x00E0 that goes on the bus.
constexpr std::uint16_t CONFIG_CONTINUOUS_860_SPS = field(CONFIG_DR_MASK, DR_860_SPS);
static_assert((CONFIG_CONTINUOUS_860_SPS & (CONFIG_OS | CONFIG_PGA_MASK | CONFIG_MODE_SINGLE_SHOT)) == 0);

constexpr unsigned BITS_PER_BYTE = 8;
constexpr std::uint16_t BYTE_MASK = genmask(7, 0);
// A register write: the pointer byte, then the value, most significant byte first.
constexpr std::size_t REGISTER_WRITE_LENGTH = 3;

// Volts per code: the full scale over 32767, not 32768, so that 0x7FFF and, through the negative
// branch below, 0x8000 both give exactly +-2.048 V.
constexpr double FULL_SCALE_V = 2.048;
constexpr double SCALE_DIVISOR = 32767.0;

// A negative code is scaled by its magnitude less one, complement of the low 15 bits, and the sign is
// put back after the rounding to single precision: -1 gives -0.0 and the two halves meet without a
// jump. The quotient is formed in double precision and then rounded, as the program prints it.
float code_to_volts(std::uint16_t code)
{
    if ((code & CONVERSION_SIGN) != 0) {
        const std::uint16_t magnitude_less_one = static_cast<std::uint16_t>(~code & CONVERSION_MAGNITUDE);
        return -static_cast<float>(static_cast<double>(magnitude_less_one) * FULL_SCALE_V / SCALE_DIVISOR);
    }
    return static_cast<float>(static_cast<double>(code) * FULL_SCALE_V / SCALE_DIVISOR);
}

}  // namespace

void ADS1113_Init(void)
{
    DEV_I2C_Init(ADS1113_ADDRESS);
    ADS1113_Write_Reg(REG_CONFIG, CONFIG_CONTINUOUS_860_SPS);
}

void ADS1113_Write_Reg(std::uint8_t reg, std::uint16_t value)
{
    std::uint8_t message[REGISTER_WRITE_LENGTH] = {
        reg,
        static_cast<std::uint8_t>(value >> BITS_PER_BYTE),
        static_cast<std::uint8_t>(value & BYTE_MASK),
    };
    I2C_Write_nByte(message, sizeof message);
}

std::uint16_t ADS1113_Read_Reg(std::uint8_t reg)
{
    // The pointer goes out from the same buffer that the reply fills; bytes that do not arrive keep
    // what it held, so an empty read yields the pointer times 256.
    std::uint8_t buffer[2] = {reg, 0};
    I2C_Write_nByte(buffer, 1);
    I2C_Read_nByte(buffer, sizeof buffer);
    return static_cast<std::uint16_t>((buffer[0] << BITS_PER_BYTE) | buffer[1]);
}

std::uint16_t ADS1113_ReadData(void)
{
    return ADS1113_Read_Reg(REG_CONVERSION);
}

float ADS1113_GetValue(void)
{
    return code_to_volts(ADS1113_ReadData());
}
